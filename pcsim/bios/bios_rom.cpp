// The emulated PC's BIOS: the ROM with its interrupt stubs and traps, the
// BIOS data area, the vector table, and the keyboard (INT 16h) and clock
// (INT 1Ah) services. The video BIOS lives in video/, the keyboard
// translation in bios_keyboard.cpp.
#include "machine_impl.h"

#include <cstring>

namespace pcsim {

// The BIOS ROM at F000h. Vector n points at F000:4n, a trap followed by IRET,
// except for the handlers that are real code: INT 8 (timer), INT 9
// (keyboard) and INT 16h (so that a blocking read can wait with HLT). A trap
// is a NOP at an address the code hook knows; the host does the work there.
void Machine::Impl::build_rom() {
  rom_trap.assign(0x10000, -1);
  auto at = [&](uint16_t off) { return &mem[kRomBase + off]; };
  for (unsigned n = 0; n < 256; ++n) {
    uint8_t* p = at(uint16_t(n * 4));
    p[0] = 0x90;  // trap: service vector n with the caller's frame on the stack
    p[1] = 0xCF;  // iret
    p[2] = 0x90;
    p[3] = 0x90;
    rom_trap[n * 4] = int16_t(n);
    stub[n] = FarPtr{uint16_t(n * 4), kRomSeg};
  }
  std::vector<uint8_t> code;
  uint16_t base = 0x0400;
  auto here = [&] { return uint16_t(base + code.size()); };
  auto emit = [&](std::initializer_list<uint8_t> b) { code.insert(code.end(), b); };
  auto trap = [&](int id) { rom_trap[here()] = int16_t(id); emit({0x90}); };

  // IRQ 0: count the tick, call the user hook INT 1Ch, then EOI, as the PC BIOS does.
  stub[0x08] = FarPtr{here(), kRomSeg};
  trap(kTrapTick);
  emit({0xCD, 0x1C});        // int 1Ch
  emit({0x50});              // push ax
  emit({0xB0, 0x20});        // mov al,20h
  emit({0xE6, 0x20});        // out 20h,al    non-specific EOI
  emit({0x58});              // pop ax
  emit({0xCF});              // iret

  // IRQ 1: read the scan code, translate it, acknowledge the keyboard by
  // pulsing port 61h bit 7, EOI.
  stub[0x09] = FarPtr{here(), kRomSeg};
  emit({0x50});              // push ax
  emit({0xE4, 0x60});        // in al,60h
  trap(kTrapKey);
  emit({0xE4, 0x61});        // in al,61h
  emit({0x0C, 0x80});        // or al,80h
  emit({0xE6, 0x61});        // out 61h,al
  emit({0x24, 0x7F});        // and al,7Fh
  emit({0xE6, 0x61});        // out 61h,al
  emit({0xB0, 0x20});        // mov al,20h
  emit({0xE6, 0x20});        // out 20h,al
  emit({0x58});              // pop ax
  emit({0xCF});              // iret

  // INT 16h: blocking reads (AH = 00h/10h) wait for the buffer with
  // interrupts on; everything else is answered at the trap.
  stub[0x16] = FarPtr{here(), kRomSeg};
  emit({0x80, 0xFC, 0x00});  // cmp ah,00h
  size_t je1 = code.size();
  emit({0x74, 0x00});        // je wait
  emit({0x80, 0xFC, 0x10});  // cmp ah,10h
  size_t je2 = code.size();
  emit({0x74, 0x00});        // je wait
  trap(0x16);
  emit({0xCF});              // iret
  size_t wait = code.size();
  code[je1 + 1] = uint8_t(wait - (je1 + 2));
  code[je2 + 1] = uint8_t(wait - (je2 + 2));
  emit({0xFB});              // sti
  size_t loop = code.size();
  emit({0x1E});              // push ds
  emit({0x53});              // push bx
  emit({0xBB, 0x40, 0x00});  // mov bx,0040h
  emit({0x8E, 0xDB});        // mov ds,bx
  emit({0x8B, 0x1E, 0x1A, 0x00});  // mov bx,[001Ah]   head
  emit({0x3B, 0x1E, 0x1C, 0x00});  // cmp bx,[001Ch]   tail
  emit({0x5B});              // pop bx
  emit({0x1F});              // pop ds
  size_t jne = code.size();
  emit({0x75, 0x00});        // jne got
  emit({0xF4});              // hlt
  emit({0xEB, uint8_t(int8_t(loop - (code.size() + 2)))});  // jmp loop
  code[jne + 1] = uint8_t(code.size() - (jne + 2));
  emit({0xFA});              // cli
  trap(0x16);
  emit({0xCF});              // iret

  std::memcpy(at(base), code.data(), code.size());
  mem[kRomBase + 0xFFFE] = 0xFC;  // model byte: AT
  rom_code.insert(0x08);
  rom_code.insert(0x09);
  rom_code.insert(0x16);
}

void Machine::Impl::init_bios_data() {
  MemView m(*this);
  for (unsigned n = 0; n < 256; ++n) set_ivt(uint8_t(n), stub[n]);
  m.write16(0x410, 0x0021);  // equipment: floppy, 80x25 colour
  m.write16(0x413, 640);     // KB of conventional memory
  bios_keyboard::init_data_area(m);
  m.write8(0x449, 0x03);     // video mode
  m.write16(0x44A, 80);      // columns
  m.write16(0x463, 0x3D4);   // CRTC base
  m.write8(0x484, 24);       // rows - 1
  m.write16(0x485, 16);      // character height
}

FarPtr Machine::Impl::ivt(uint8_t n) const {
  return FarPtr{uint16_t(mem[n * 4] | mem[n * 4 + 1] << 8), uint16_t(mem[n * 4 + 2] | mem[n * 4 + 3] << 8)};
}

void Machine::Impl::set_ivt(uint8_t n, FarPtr p) {
  mem[n * 4] = p.offset & 0xFF;
  mem[n * 4 + 1] = p.offset >> 8;
  mem[n * 4 + 2] = p.segment & 0xFF;
  mem[n * 4 + 3] = p.segment >> 8;
}

// A trap in the ROM, reached by real code flow (an interrupt through the
// vector table, or a program's handler chaining on with a far jump). The
// caller's FLAGS/CS/IP frame is on top of the stack for the vector traps.
bool Machine::Impl::run_trap(int id) {
  if (id == kTrapTick) {
    uint32_t t = (view.read16(0x46C) | uint32_t(view.read16(0x46E)) << 16) + 1;
    if (t >= 0x1800B0) {  // 24 hours of 18.2 Hz ticks
      t = 0;
      view.write8(0x470, 1);
    }
    view.write16(0x46C, uint16_t(t));
    view.write16(0x46E, uint16_t(t >> 16));
    return false;
  }
  if (id == kTrapKey) {
    uint32_t eax;
    uc_reg_read(uc, UC_X86_REG_EAX, &eax);
    auto res = bios_keyboard::process(view, uint8_t(eax));
    if (res == bios_keyboard::ScanResult::reboot) {
      reboot = true;
      stop = Stop::reboot;
      return true;
    }
    return false;
  }
  uint16_t ss;
  uint32_t esp;
  uc_reg_read(uc, UC_X86_REG_SS, &ss);
  uc_reg_read(uc, UC_X86_REG_ESP, &esp);
  uint32_t frame_flags = ss * 16u + uint16_t(uint16_t(esp) + 4);
  BiosRegs r = read_regs();
  uint16_t fl = view.read16(frame_flags);
  r.eflags = fl;
  bool exit = service(uint8_t(id), r);
  write_regs(r, 0, false);
  view.write16(frame_flags, uint16_t((fl & ~kFlagsArith) | (r.eflags & kFlagsArith)));
  if (exit) {
    stop = Stop::exited;
    return true;
  }
  return false;
}

}  // namespace pcsim
