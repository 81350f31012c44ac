// The video card of the emulated PC: a VGA core (DAC, sequencer, graphics
// controller, CRT controller, attribute controller, input status), one
// chipset personality chosen by AdapterConfig::family, display memory behind
// the CPU windows at A0000h-BFFFFh, and a high-level video BIOS (INT 10h,
// with a VBE where the card has one).
//
// Simplifications, all invisible to the programs we run:
// - Display memory is one byte-linear array in every mode. Planes, write
//   modes, latches and the map mask are not modelled; in text mode the CPU
//   sees characters and attributes interleaved from display memory offset 0
//   (page p at p x 4096), as the odd/even addressing presents them.
// - Only the colour I/O addresses (3Dxh) are decoded; 3B4h/3B5h/3BAh are not
//   claimed whatever miscellaneous output bit 0 says.
// - The pixel mask (3C6h) is kept but the previews do not apply it.
// - Accesses past the installed memory wrap (offsets are masked with the
//   memory size); a VBE window position past the memory is refused.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "../bios_regs.h"
#include "../clock.h"
#include "../config.h"
#include "../guest_memory.h"
#include "devices/port_device.h"
#include "vga_core.h"

namespace pcsim {

class Chipset;
class VideoBios;

class VideoAdapter : public PortDevice {
 public:
  VideoAdapter(const AdapterConfig& config, const Clock& clock);
  ~VideoAdapter() override;
  VideoAdapter(const VideoAdapter&) = delete;
  VideoAdapter& operator=(const VideoAdapter&) = delete;

  // --- I/O bus: 3C0h-3CFh, 3D4h/3D5h, 3DAh (colour addresses), plus the
  // chipset's own ports (3CDh on Tseng chips, 3BFh/3D8h on the ET4000).
  bool claims(uint16_t port) const override;
  uint8_t in8(uint16_t port) override;
  void out8(uint16_t port, uint8_t value) override;
  uint64_t stable_until_ns(uint16_t port) const override;

  // --- CPU accesses to linear 0xA0000-0xBFFFF. Addresses outside the window
  // that the graphics controller's memory map field decodes read FFh and
  // drop writes, as the bus does when the card does not answer.
  uint8_t mem_read(uint32_t linear) {
    uint32_t off = linear - window_start_;
    if (off >= window_size_) return 0xFF;
    return vram_[(off + read_base_) & vram_mask_];
  }
  void mem_write(uint32_t linear, uint8_t value) {
    uint32_t off = linear - window_start_;
    if (off >= window_size_) return;
    vram_[(off + write_base_) & vram_mask_] = value;
  }

  // High-level video BIOS. True when the function is one this BIOS answers
  // (registers are then updated as the BIOS leaves them).
  bool int10(BiosRegs& regs, GuestMemory& mem);

  // --- observers
  std::array<uint8_t, 768> dac() const;  // 6-bit values, entry i at 3i
  void set_dac(const std::array<uint8_t, 768>& values);
  std::vector<uint8_t> vram() const;         // the whole display memory
  std::vector<uint8_t> text_screen() const;  // 4000 bytes: text page 0, char/attr
  uint16_t mode() const { return mode_; }    // last BIOS mode set; 0x101 for VBE 101h
  unsigned retrace_falling_edges_seen() const { return retrace_edges_; }

  // Previews (libpng), as the bytes of a PNG file or written with the tools'
  // all-or-nothing writer (a std::runtime_error naming the file on failure).
  std::vector<uint8_t> picture_png() const;  // 640x480 indexed, display memory 0..307199
  std::vector<uint8_t> text_png() const;     // 80x25 text page 0 as 640x400
  void write_picture_png(const std::string& path) const;
  void write_text_png(const std::string& path) const;

  // --- additions beyond the agreed interface
  // Writes the video fields of the BIOS data area (0040:0049-0089) as the
  // POST leaves them for the power-on text mode, without touching the
  // screen. Call once when the machine starts.
  void init_bios_data(GuestMemory& mem);
  const AdapterConfig& config() const { return config_; }
  const VgaRegisters& regs() const { return vga_; }
  bool text_mode() const { return text_mode_; }
  // Input status 1 as a read at emulated time `ns` would see it, without the
  // side effects of a real read (no edge counting, no flip-flop reset).
  uint8_t input_status1_at(uint64_t ns) const;
  // Display memory byte at `offset`, wrapped into the installed memory.
  uint8_t vram_byte(uint32_t offset) const { return vram_[offset & vram_mask_]; }
  const std::vector<uint8_t>& display_memory() const { return vram_; }
  // CPU view of the bank registers as they stand: where window offset 0 of
  // a read and of a write lands in display memory.
  uint32_t read_base() const { return read_base_; }
  uint32_t write_base() const { return write_base_; }

 private:
  friend class VideoBios;

  // Recomputes the CPU window (start, size, read/write bases) from the
  // graphics controller's memory map field and the chipset's bank registers.
  void update_window();
  // Programs the VGA registers and the chipset for a BIOS mode; clears
  // memory unless `keep_memory`. Returns false for modes this card lacks.
  bool program_mode(uint16_t mode, bool keep_memory);

  AdapterConfig config_;
  const Clock& clock_;
  VgaRegisters vga_;
  VgaDac dac_;
  std::unique_ptr<Chipset> chipset_;
  std::unique_ptr<VideoBios> bios_;

  std::vector<uint8_t> vram_;
  uint32_t vram_mask_ = 0;
  uint32_t window_start_ = 0xB8000;
  uint32_t window_size_ = 0x8000;
  uint32_t read_base_ = 0;
  uint32_t write_base_ = 0;

  uint16_t mode_ = 0x03;
  bool text_mode_ = true;
  bool last_retrace_bit_ = false;
  unsigned retrace_edges_ = 0;
};

}  // namespace pcsim
