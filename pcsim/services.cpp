// Which room answers an interrupt service: the video BIOS (video/), the
// keyboard and clock BIOS (bios/), DOS (dos/); and the ROM's traps, reached
// by real code flow through the vector table.
#include "machine_impl.h"

#include "bios/bios_services.h"

namespace pcsim {

bool Machine::Impl::service(uint8_t vec, BiosRegs& r) {
  BiosRegs in = r;
  bool exit = false;
  switch (vec) {
    case 0x10: video->int10(r, memory); break;
    case 0x11: r.set_ax(memory.read16(0x410)); break;
    case 0x12: r.set_ax(memory.read16(0x413)); break;
    case 0x16: BiosServices::handle_16(r, memory); break;
    case 0x1A: BiosServices::handle_1a(r, memory); break;
    case 0x20: exit = dos.handle_20(); break;
    case 0x21: exit = dos.handle_21(r); break;
    default: break;  // an unused vector: IRET
  }
  logs.service(cpu.executed, clock.now_ns(), profile.current_phase(), vec, in, r);
  return exit;
}

// A trap in the ROM, reached by real code flow (an interrupt through the
// vector table, or a program's handler chaining on with a far jump). The
// caller's FLAGS/CS/IP frame is on top of the stack for the vector traps.
bool Machine::Impl::run_trap(int id) {
  if (id == Bios::kTrapTick) {
    bios.count_tick(memory);
    return false;
  }
  if (id == Bios::kTrapKey) {
    if (!bios.keystroke(memory, uint8_t(cpu.reg32(UC_X86_REG_EAX)))) return false;
    cpu.stop = Stop::reboot;
    return true;
  }
  uint16_t ss = cpu.reg16(UC_X86_REG_SS);
  uint32_t esp = cpu.reg32(UC_X86_REG_ESP);
  uint32_t frame_flags = ss * 16u + uint16_t(uint16_t(esp) + 4);
  BiosRegs r = cpu.read_regs();
  uint16_t fl = memory.read16(frame_flags);
  r.eflags = fl;
  bool exit = service(uint8_t(id), r);
  cpu.write_regs(r, 0, false);
  memory.write16(frame_flags, uint16_t((fl & ~kFlagsArith) | (r.eflags & kFlagsArith)));
  if (exit) {
    cpu.stop = Stop::exited;
    return true;
  }
  return false;
}

}  // namespace pcsim
