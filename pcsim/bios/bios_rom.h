// The emulated PC's BIOS: the ROM at F000h with its interrupt stubs and
// traps, the data area, the vector table as it was when the program
// started, and the work the ROM's INT 8 and INT 9 traps do. Which service
// answers a trapped vector is the machine's wiring (services.cpp).
#pragma once
#include <array>
#include <cstdint>
#include <set>
#include <vector>

#include "guest_memory.h"

namespace pcsim {

// The real-mode vector table: entry n at 0000:4n.
inline FarPtr read_vector(GuestMemory& m, uint8_t n) { return FarPtr{m.read16(n * 4u), m.read16(n * 4u + 2)}; }
inline void write_vector(GuestMemory& m, uint8_t n, FarPtr p) {
  m.write16(n * 4u, p.offset);
  m.write16(n * 4u + 2, p.segment);
}

class Bios {
 public:
  static constexpr uint16_t kRomSeg = 0xF000;
  static constexpr uint32_t kRomBase = 0xF0000;
  // Traps that are not a vector's service.
  static constexpr int kTrapTick = 0x100, kTrapKey = 0x101;

  // Writes the ROM into `ram` (the whole address space's array).
  explicit Bios(uint8_t* ram);

  // The vector table pointing at the ROM's stubs, and the data area.
  void init_data_area(GuestMemory& m) const;

  // Where vector n points at power-on.
  FarPtr stub(uint8_t n) const { return stub_[n]; }
  // INT 8, INT 9 and INT 16h are real code in the ROM, not a trap alone.
  bool handler_is_code(uint8_t n) const { return rom_code_.count(n) != 0; }
  static bool in_rom(uint64_t linear) { return linear >= kRomBase && linear < kRomBase + 0x10000; }
  // The trap at a ROM address (in_rom): a vector, kTrapTick, kTrapKey, or -1.
  int trap_at(uint64_t linear) const { return rom_trap_[linear - kRomBase]; }

  // INT 8's trap: the tick count at 0040:006Ch, midnight at 24 hours.
  void count_tick(GuestMemory& m) const;
  // INT 9's trap: the scan code read from port 60h. True: Ctrl+Alt+Del.
  bool keystroke(GuestMemory& m, uint8_t scan_code);

  void note_vectors_at_start(GuestMemory& m);
  FarPtr vector_at_start(uint8_t n) const { return ivt_at_start_[n]; }
  bool reboot_requested() const { return reboot_; }

 private:
  std::array<FarPtr, 256> stub_{};
  std::array<FarPtr, 256> ivt_at_start_{};
  std::vector<int16_t> rom_trap_;  // per ROM offset
  std::set<uint8_t> rom_code_;
  bool reboot_ = false;
};

}  // namespace pcsim
