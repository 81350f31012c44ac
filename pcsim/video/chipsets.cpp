// The six card personalities. Each keeps its registers as the chip does and
// reports where its bank registers put the CPU window.
//
// Banks apply to the graphics maps (GR06 memory map 00 or 01, window at
// A0000h); in the text map (B8000h) the CPU sees display memory from offset
// 0, except on the Paradise, whose PR0A offset is added in every map.
// Offsets past the installed memory wrap (the adapter masks every access
// with the memory size).
#include <cstdint>
#include <memory>

#include "chipset.h"

namespace pcsim {
namespace {

constexpr uint32_t k64K = 0x10000;

bool graphics_map(uint8_t map) { return map <= 1; }

// Plain IBM VGA: nothing beyond the core.
class PlainVga final : public Chipset {};

// VESA BIOS on an S3-like card. The program never touches the chip's own bank
// registers, so only the window that the VBE moves is modelled; at port level
// it answers like a plain VGA.
class VesaCard final : public Chipset {
 public:
  Banks banks(uint8_t map) const override {
    if (!graphics_map(map)) return {};
    return {window_, window_};
  }
  void on_mode_set(uint16_t) override { window_ = 0; }
  bool has_vbe() const override { return true; }
  void vbe_set_window(uint32_t offset) override { window_ = offset; }
  uint32_t vbe_window() const override { return window_; }

 private:
  uint32_t window_ = 0;
};

// Western Digital / Paradise PVGA1A and successors.
//   GR09 PR0A  address offset A: start of the CPU window in 4 KB units,
//              added to every CPU address in every memory map.
//   GR0A PR0B  address offset B (second window; kept, not decoded).
//   GR0B PR1   memory size: bits 7-6 read-only straps (00/01 256 KB,
//              10 512 KB, 11 1 MB); bits 5-0 kept.
//   GR0C PR2, GR0D PR3, GR0E PR4: kept.
//   GR0F PR5   lock: bits 2-0 = 101b open PR0-PR4 for writes; reads back
//              what was written. PR0-PR4 read at any time.
// The BIOS leaves the registers locked after power-on.
class Paradise final : public Chipset {
 public:
  explicit Paradise(const AdapterConfig& c) : vbe_(c.paradise_also_vesa) {
    pr_[0] = c.paradise_gc09_initial;
    pr_[2] = c.paradise_memory_bits & 0xC0;
    straps_ = c.paradise_memory_bits & 0xC0;
  }
  bool read_gc(uint8_t index, uint8_t& v) override {
    if (index < 0x09 || index > 0x0F) return false;
    v = index == 0x0F ? pr5_ : pr_[index - 0x09];
    return true;
  }
  bool write_gc(uint8_t index, uint8_t v) override {
    if (index < 0x09 || index > 0x0F) return false;
    if (index == 0x0F) {
      pr5_ = v;
    } else if (unlocked()) {
      if (index == 0x0B) v = (v & 0x3F) | straps_;
      pr_[index - 0x09] = v;
    }
    return true;
  }
  Banks banks(uint8_t) const override {
    uint32_t base = uint32_t(pr_[0]) * 0x1000;
    return {base, base};
  }
  uint8_t native_640x480x256_mode() const override { return 0x5F; }
  void on_mode_set(uint16_t) override {
    pr_[0] = 0;
    pr_[1] = 0;
  }
  bool has_vbe() const override { return vbe_; }
  void vbe_set_window(uint32_t offset) override { pr_[0] = uint8_t(offset >> 12); }
  uint32_t vbe_window() const override { return uint32_t(pr_[0]) << 12; }

 private:
  bool unlocked() const { return (pr5_ & 0x07) == 0x05; }
  uint8_t pr_[6] = {};  // PR0A, PR0B, PR1, PR2, PR3, PR4
  uint8_t pr5_ = 0;
  uint8_t straps_;
  bool vbe_;
};

// Trident TVGA 8900-style.
//   SR0B  version: a read returns the chip version and switches SR0D/SR0E to
//         the "new mode" set; a write (any value) switches to the "old mode"
//         set.
//   SR0C  power-up mode 1: kept.
//   SR0D  mode control 2 (old and new sets): kept, one register per set.
//   SR0E  old set: mode control 2, kept.
//         new set: mode control 1, whose bits 3-0 are the 64 KB page of the
//         A0000h window. The chip inverts bit 1 of every write: it stores
//         (written XOR 02h) and a read returns the stored value, so writing
//         (b XOR 02h) selects page b and reads back b.
class Trident final : public Chipset {
 public:
  explicit Trident(const AdapterConfig& c) : version_(c.trident_version) {}
  bool read_seq(uint8_t index, uint8_t& v) override {
    switch (index) {
      case 0x0B:
        new_mode_ = true;
        v = version_;
        return true;
      case 0x0C: v = sr0c_; return true;
      case 0x0D: v = new_mode_ ? sr0d_new_ : sr0d_old_; return true;
      case 0x0E: v = new_mode_ ? sr0e_new_ : sr0e_old_; return true;
      default: return false;
    }
  }
  bool write_seq(uint8_t index, uint8_t v) override {
    switch (index) {
      case 0x0B: new_mode_ = false; return true;
      case 0x0C: sr0c_ = v; return true;
      case 0x0D: (new_mode_ ? sr0d_new_ : sr0d_old_) = v; return true;
      case 0x0E:
        if (new_mode_) sr0e_new_ = v ^ 0x02;
        else sr0e_old_ = v;
        return true;
      default: return false;
    }
  }
  Banks banks(uint8_t map) const override {
    if (!graphics_map(map)) return {};
    uint32_t base = uint32_t(sr0e_new_ & 0x0F) * k64K;
    return {base, base};
  }
  uint8_t native_640x480x256_mode() const override { return 0x5D; }
  void on_mode_set(uint16_t) override { sr0e_new_ = 0; }

 private:
  uint8_t version_;
  bool new_mode_ = false;
  uint8_t sr0c_ = 0, sr0d_old_ = 0, sr0d_new_ = 0, sr0e_old_ = 0, sr0e_new_ = 0;
};

// Tseng ET3000.
//   3CDh segment select: bits 2-0 write segment, bits 5-3 read segment,
//   bits 7-6 segment size (00 128 KB, 01 64 KB; 10 and 11 are taken as
//   64 KB here). All eight bits read back as written (the bits outside
//   tseng_3cd_mask read 0, for cards that do not keep them).
class Et3000 final : public Chipset {
 public:
  explicit Et3000(const AdapterConfig& c) : mask_(c.tseng_3cd_mask), segment_(0x40 & mask_) {}
  bool claims(uint16_t port) const override { return port == 0x3CD; }
  uint8_t in8(uint16_t) override { return segment_; }
  void out8(uint16_t, uint8_t v) override { segment_ = v & mask_; }
  Banks banks(uint8_t map) const override {
    if (!graphics_map(map)) return {};
    uint32_t size = (segment_ & 0xC0) == 0 ? 2 * k64K : k64K;
    return {((segment_ >> 3) & 7) * size, (segment_ & 7) * size};
  }
  uint8_t native_640x480x256_mode() const override { return 0x2E; }
  void on_mode_set(uint16_t) override { segment_ = 0x40 & mask_; }

 private:
  uint8_t mask_;
  uint8_t segment_;  // as the BIOS leaves it: 64 KB segments, bank 0
};

// Tseng ET4000.
//   3CDh segment select: bits 3-0 write segment, bits 7-4 read segment,
//   64 KB each (bits outside tseng_3cd_mask read 0).
//   KEY: 03h written to 3BFh and then A0h to 3D8h opens the extended
//   registers; any other value written to 3D8h closes them. The BIOS leaves
//   them open, so they are usable from reset. While closed, writes to CRTC
//   32h-37h are ignored.
//   CRTC 32h RAS/CAS configuration, 33h extended start address (writable
//   bits et4000_crtc33_mask, the others read 0), 34h 6845 compatibility,
//   35h overflow high, 36h video system configuration 1, 37h video system
//   configuration 2: kept.
class Et4000 final : public Chipset {
 public:
  explicit Et4000(const AdapterConfig& c) : mask_(c.tseng_3cd_mask), crtc33_mask_(c.et4000_crtc33_mask) {}
  bool claims(uint16_t port) const override { return port == 0x3CD || port == 0x3BF || port == 0x3D8; }
  uint8_t in8(uint16_t port) override { return port == 0x3CD ? segment_ : 0xFF; }
  void out8(uint16_t port, uint8_t v) override {
    switch (port) {
      case 0x3CD: segment_ = v & mask_; break;
      case 0x3BF: key_armed_ = v == 0x03; break;
      case 0x3D8:
        key_open_ = key_armed_ && v == 0xA0;
        key_armed_ = false;
        break;
    }
  }
  bool read_crtc(uint8_t index, uint8_t& v) override {
    if (index < 0x32 || index > 0x37) return false;
    v = ext_[index - 0x32];
    return true;
  }
  bool write_crtc(uint8_t index, uint8_t v) override {
    if (index < 0x32 || index > 0x37) return false;
    if (!key_open_) return true;
    if (index == 0x33) v &= crtc33_mask_;
    ext_[index - 0x32] = v;
    return true;
  }
  Banks banks(uint8_t map) const override {
    if (!graphics_map(map)) return {};
    return {uint32_t(segment_ >> 4) * k64K, uint32_t(segment_ & 0x0F) * k64K};
  }
  uint8_t native_640x480x256_mode() const override { return 0x2E; }
  void on_mode_set(uint16_t) override { segment_ = 0; }

 private:
  uint8_t mask_, crtc33_mask_;
  uint8_t segment_ = 0;
  bool key_armed_ = false, key_open_ = true;
  uint8_t ext_[6] = {};
};

}  // namespace

std::unique_ptr<Chipset> make_chipset(const AdapterConfig& c) {
  switch (c.family) {
    case AdapterFamily::paradise: return std::make_unique<Paradise>(c);
    case AdapterFamily::vesa: return std::make_unique<VesaCard>();
    case AdapterFamily::trident: return std::make_unique<Trident>(c);
    case AdapterFamily::et3000: return std::make_unique<Et3000>(c);
    case AdapterFamily::et4000: return std::make_unique<Et4000>(c);
    case AdapterFamily::vga: break;
  }
  return std::make_unique<PlainVga>();
}

}  // namespace pcsim
