// The PC's address space: RAM, the BIOS ROM and the 64 KB above 1 MB that
// FFFF:xxxx reaches with A20 on, one array that Unicorn maps directly, and
// the adapter's window at A0000h-BFFFFh, which goes to the adapter.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include "guest_memory.h"
#include "video/video_adapter.h"

namespace pcsim {

class PcMemory final : public GuestMemory {
 public:
  static constexpr uint32_t kSize = 0x110000;  // 1 MB plus the high memory area

  explicit PcMemory(VideoAdapter& video) : ram_(kSize, 0), video_(video) {}

  // As the CPU sees it: the 21 address lines, the window decoded.
  uint8_t read8(uint32_t a) override {
    a &= 0x1FFFFF;
    if (a >= 0xA0000 && a < 0xC0000) return video_.mem_read(a);
    return a < kSize ? ram_[a] : 0xFF;
  }
  void write8(uint32_t a, uint8_t v) override {
    a &= 0x1FFFFF;
    if (a >= 0xA0000 && a < 0xC0000) video_.mem_write(a, v);
    else if (a < kSize) ram_[a] = v;
  }

  void write_block(uint32_t a, const uint8_t* bytes, size_t n) override {
    if (a + n <= 0xA0000) std::memcpy(&ram_[a], bytes, n);  // conventional memory: nothing decoded
    else GuestMemory::write_block(a, bytes, n);
  }

  // The array itself (a < kSize), as Unicorn maps it: what the CPU core,
  // the ROM builder and fast-forward's write watch work on.
  uint8_t& operator[](uint32_t a) { return ram_[a]; }
  uint8_t operator[](uint32_t a) const { return ram_[a]; }
  uint8_t* data() { return ram_.data(); }

 private:
  std::vector<uint8_t> ram_;
  VideoAdapter& video_;
};

}  // namespace pcsim
