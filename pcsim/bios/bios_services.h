// INT 16h and INT 1Ah as the emulated BIOS answers them. They keep no state
// of their own: everything is in the BIOS data area, where the ROM's INT 9
// and INT 8 handlers (bios_rom.cpp) put it.
#pragma once
#include "bios_regs.h"
#include "guest_memory.h"

namespace pcsim {

class BiosServices {
 public:
  // AH 00h/10h read a keystroke (the caller has made sure one is waiting),
  // 01h/11h look at the next one (ZF = 1: none), 02h/12h the shift flags,
  // 05h store one. Others are ignored.
  static void handle_16(BiosRegs& r, GuestMemory& memory);
  // AH 00h read the tick count (AL: midnight passed, then cleared), 01h set it.
  static void handle_1a(BiosRegs& r, GuestMemory& memory);
};

}  // namespace pcsim
