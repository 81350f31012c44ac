// Super VGA chipset personalities: the registers a family adds to the VGA
// core and how its bank registers place the CPU window in display memory.
#pragma once
#include <cstdint>
#include <memory>

#include "../config.h"

namespace pcsim {

class Chipset {
 public:
  virtual ~Chipset() = default;

  // Where window offset 0 lands in display memory for reads and for writes.
  struct Banks {
    uint32_t read = 0, write = 0;
  };

  // Ports of the chipset's own beyond the VGA core.
  virtual bool claims(uint16_t /*port*/) const { return false; }
  virtual uint8_t in8(uint16_t /*port*/) { return 0xFF; }
  virtual void out8(uint16_t /*port*/, uint8_t /*value*/) {}

  // Extended registers of the indexed files. Return true when the index is
  // one the chipset implements (the VGA core then stays out of it).
  virtual bool read_seq(uint8_t /*index*/, uint8_t& /*value*/) { return false; }
  virtual bool write_seq(uint8_t /*index*/, uint8_t /*value*/) { return false; }
  virtual bool read_gc(uint8_t /*index*/, uint8_t& /*value*/) { return false; }
  virtual bool write_gc(uint8_t /*index*/, uint8_t /*value*/) { return false; }
  virtual bool read_crtc(uint8_t /*index*/, uint8_t& /*value*/) { return false; }
  virtual bool write_crtc(uint8_t /*index*/, uint8_t /*value*/) { return false; }

  // Bank placement for the graphics controller's memory map field.
  virtual Banks banks(uint8_t /*memory_map*/) const { return {}; }

  // The family's own BIOS mode for 640x480 with 256 colours, 0 if none.
  virtual uint8_t native_640x480x256_mode() const { return 0; }
  // The BIOS of the card has just set `mode`: reset what it resets.
  virtual void on_mode_set(uint16_t /*mode*/) {}

  // VBE window A, as a byte offset into display memory.
  virtual bool has_vbe() const { return false; }
  virtual void vbe_set_window(uint32_t /*offset*/) {}
  virtual uint32_t vbe_window() const { return 0; }
};

std::unique_ptr<Chipset> make_chipset(const AdapterConfig& config);

}  // namespace pcsim
