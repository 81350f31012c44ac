// Register record handed to the high-level BIOS and DOS services.
#pragma once
#include <cstdint>

namespace pcsim {

// Holds one interrupt call's registers as plain values: a service reads its arguments from the
// record and leaves its answers in it. The 8- and 16-bit accessors are views computed from the
// 32-bit fields, so there is no second copy to keep in step.
struct BiosRegs {
  uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0, esi = 0, edi = 0, ebp = 0;
  uint16_t ds = 0, es = 0;
  uint32_t eflags = 0;

  // Masks at the EFLAGS bit positions, not bit numbers; set_flag() and flag() take them as they
  // are.
  static constexpr uint32_t CF = 1u << 0, ZF = 1u << 6, IF = 1u << 9;

  uint16_t ax() const { return eax & 0xFFFF; }
  uint16_t bx() const { return ebx & 0xFFFF; }
  uint16_t cx() const { return ecx & 0xFFFF; }
  uint16_t dx() const { return edx & 0xFFFF; }
  uint16_t si() const { return esi & 0xFFFF; }
  uint16_t di() const { return edi & 0xFFFF; }
  uint8_t al() const { return eax & 0xFF; }
  uint8_t ah() const { return (eax >> 8) & 0xFF; }
  uint8_t bl() const { return ebx & 0xFF; }
  uint8_t bh() const { return (ebx >> 8) & 0xFF; }
  uint8_t cl() const { return ecx & 0xFF; }
  uint8_t ch() const { return (ecx >> 8) & 0xFF; }
  uint8_t dl() const { return edx & 0xFF; }
  uint8_t dh() const { return (edx >> 8) & 0xFF; }

  void set_ax(uint16_t v) { eax = (eax & 0xFFFF0000u) | v; }
  void set_bx(uint16_t v) { ebx = (ebx & 0xFFFF0000u) | v; }
  void set_cx(uint16_t v) { ecx = (ecx & 0xFFFF0000u) | v; }
  void set_dx(uint16_t v) { edx = (edx & 0xFFFF0000u) | v; }
  void set_di(uint16_t v) { edi = (edi & 0xFFFF0000u) | v; }
  void set_al(uint8_t v) { eax = (eax & 0xFFFFFF00u) | v; }
  // Bits outside AH survive: with eax = 12345678h, set_ah(9Ah) gives 12349A78h.
  void set_ah(uint8_t v) { eax = (eax & 0xFFFF00FFu) | (uint32_t(v) << 8); }
  void set_flag(uint32_t f, bool on) { eflags = on ? (eflags | f) : (eflags & ~f); }
  bool flag(uint32_t f) const { return eflags & f; }
};

}  // namespace pcsim
