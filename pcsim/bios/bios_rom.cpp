// The emulated PC's BIOS: the ROM with its interrupt stubs and traps, the
// BIOS data area, and the work of the timer and keyboard traps. The
// keyboard (INT 16h) and clock (INT 1Ah) services are bios_services.cpp, the
// keyboard translation bios_keyboard.cpp, the video BIOS lives in video/.
#include "bios_rom.h"

#include <cstring>

#include "bios_keyboard.h"

namespace pcsim {

// The BIOS ROM at F000h. Vector n points at F000:4n, a trap followed by IRET,
// except for the handlers that are real code: INT 8 (timer), INT 9
// (keyboard) and INT 16h (so that a blocking read can wait with HLT). A trap
// is a NOP at an address the code hook knows; the host does the work there.
Bios::Bios(uint8_t* ram) {
  rom_trap_.assign(0x10000, -1);
  auto at = [&](uint16_t off) { return &ram[kRomBase + off]; };
  for (unsigned n = 0; n < 256; ++n) {
    uint8_t* p = at(uint16_t(n * 4));
    p[0] = 0x90;  // trap: service vector n with the caller's frame on the stack
    p[1] = 0xCF;  // iret
    p[2] = 0x90;
    p[3] = 0x90;
    rom_trap_[n * 4] = int16_t(n);
    stub_[n] = FarPtr{uint16_t(n * 4), kRomSeg};
  }
  std::vector<uint8_t> code;
  uint16_t base = 0x0400;
  auto here = [&] { return uint16_t(base + code.size()); };
  auto emit = [&](std::initializer_list<uint8_t> b) { code.insert(code.end(), b); };
  auto trap = [&](int id) {
    rom_trap_[here()] = int16_t(id);
    emit({0x90});
  };

  // clang-format off
  // IRQ 0: count the tick, call the user hook INT 1Ch, then EOI, as the PC BIOS does.
  stub_[0x08] = FarPtr{here(), kRomSeg};
  trap(kTrapTick);
  emit({0xCD, 0x1C});        // int 1Ch
  emit({0x50});              // push ax
  emit({0xB0, 0x20});        // mov al,20h
  emit({0xE6, 0x20});        // out 20h,al    non-specific EOI
  emit({0x58});              // pop ax
  emit({0xCF});              // iret

  // IRQ 1: read the scan code, translate it, acknowledge the keyboard by
  // pulsing port 61h bit 7, EOI.
  stub_[0x09] = FarPtr{here(), kRomSeg};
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
  stub_[0x16] = FarPtr{here(), kRomSeg};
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
  // clang-format on

  std::memcpy(at(base), code.data(), code.size());
  ram[kRomBase + 0xFFFE] = 0xFC;  // model byte: AT
  rom_code_.insert(0x08);
  rom_code_.insert(0x09);
  rom_code_.insert(0x16);
}

void Bios::init_data_area(GuestMemory& m) const {
  for (unsigned n = 0; n < 256; ++n) write_vector(m, uint8_t(n), stub_[n]);
  m.write16(0x410, 0x0021);  // equipment: floppy, 80x25 colour
  m.write16(0x413, 640);     // KB of conventional memory
  bios_keyboard::init_data_area(m);
  m.write8(0x449, 0x03);    // video mode
  m.write16(0x44A, 80);     // columns
  m.write16(0x463, 0x3D4);  // CRTC base
  m.write8(0x484, 24);      // rows - 1
  m.write16(0x485, 16);     // character height
}

void Bios::count_tick(GuestMemory& m) const {
  uint32_t t = (m.read16(0x46C) | uint32_t(m.read16(0x46E)) << 16) + 1;
  if (t >= 0x1800B0) {  // 24 hours of 18.2 Hz ticks
    t = 0;
    m.write8(0x470, 1);
  }
  m.write16(0x46C, uint16_t(t));
  m.write16(0x46E, uint16_t(t >> 16));
}

bool Bios::keystroke(GuestMemory& m, uint8_t scan_code) {
  if (bios_keyboard::process(m, scan_code) != bios_keyboard::ScanResult::reboot) return false;
  reboot_ = true;
  return true;
}

void Bios::note_vectors_at_start(GuestMemory& m) {
  for (unsigned n = 0; n < 256; ++n) ivt_at_start_[n] = read_vector(m, uint8_t(n));
}

}  // namespace pcsim
