// The guest's 1 MB address space as devices and BIOS services see it.
#pragma once
#include <cstddef>
#include <cstdint>

namespace pcsim {

// A real-mode address as segment:offset, stored offset first as in memory.
struct FarPtr {
  uint16_t offset, segment;
  bool operator==(const FarPtr&) const = default;
};

class GuestMemory {
 public:
  virtual ~GuestMemory() = default;
  virtual uint8_t read8(uint32_t linear) = 0;
  virtual void write8(uint32_t linear, uint8_t value) = 0;
  // `n` bytes from `linear` on, as write8 one by one would store them.
  virtual void write_block(uint32_t linear, const uint8_t* bytes, size_t n) {
    for (size_t i = 0; i < n; ++i) write8(uint32_t(linear + i), bytes[i]);
  }

  uint16_t read16(uint32_t linear) { return read8(linear) | (read8(linear + 1) << 8); }
  void write16(uint32_t linear, uint16_t v) {
    write8(linear, v & 0xFF);
    write8(linear + 1, v >> 8);
  }
  static uint32_t linear(uint16_t segment, uint16_t offset) { return (uint32_t(segment) << 4) + offset; }
};

}  // namespace pcsim
