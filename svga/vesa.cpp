// A VESA BIOS: function 4F00h answers for the controller, 4F02h sets mode
// 101h (640 x 480 x 256), 4F01h gives its window granularity and 4F05h
// moves window A in units of it.
#include "card.h"

// VBE controller information (256 bytes; 262 reserved). Nothing reads it
// afterwards; only the BIOS's answer in AX counts.
uint8_t vesa_info_buffer[262];
// VBE mode information of mode 101h: only the window granularity is used.
uint8_t vesa_mode_info[256];

// VESA window granularity of mode 101h in KB, read when the mode is set.
// 64 until then, and when the BIOS does not report one.
uint16_t vesa_granularity_kb = 64;

extern "C" bool vesa_test() {
  biosregs r, out;
  init_regs(&r);
  r.ax = 0x4F00;  // VBE controller information into ES:DI
  r.di = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(vesa_info_buffer));
  intcall(0x10, &r, &out);
  return out.ax == 0x004F;  // AL = 4Fh supported, AH = 00h successful
}

extern "C" void bank_vesa(uint16_t bank) {
  biosregs r;
  init_regs(&r);
  r.ax = 0x4F05;  // VBE window control
  r.bh = 0x00;    // set position
  r.bl = 0x00;    // window A
  // The position is in granularity units: a 64 KB bank is 64 / granularity of them.
  r.dx = static_cast<uint16_t>(uint32_t(bank) * 64u / vesa_granularity_kb);
  intcall(0x10, &r, nullptr);  // status not examined
  sti();
}

// Window granularity of VBE mode 101h, in KB; 64 when the BIOS gives none.
static uint16_t read_vesa_granularity() {
  biosregs r, out;
  init_regs(&r);
  r.ax = 0x4F01;
  r.cx = 0x0101;
  r.di = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(vesa_mode_info));
  intcall(0x10, &r, &out);
  uint16_t granularity = vesa_mode_info[4] | (vesa_mode_info[5] << 8);  // WinGranularity
  if (out.ax != 0x004F || granularity == 0 || granularity > 64) return 64;
  return granularity;
}

extern "C" void vesa_set_mode() {
  biosregs r;
  init_regs(&r);
  r.ax = 0x4F02;
  r.bx = 0x0101;  // 640 x 480, 256 colours
  intcall(0x10, &r, nullptr);
  vesa_granularity_kb = read_vesa_granularity();
}
