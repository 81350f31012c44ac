// The six bank routines: each selects the 64 KB of display memory that the
// A000h window shows. Entered from bank_switch with interrupts masked; each
// enables them as its last step, whatever the caller's state was.
#include "svga.h"

svga_state_t svga_state;

// VESA window granularity of mode 101h in KB, read when the mode is set.
// 64 until then, and when the BIOS does not report one.
uint16_t vesa_granularity_kb = 64;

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

extern "C" void bank_et3000(uint16_t bank) {
  uint8_t b = bank & 7;
  // Segment select: bits 2-0 write bank, 5-3 read bank, 7-6 = 01 (64 KB segments).
  outb(tseng_segment_select, 0x40 | (b << 3) | b);
  sti();
}

extern "C" void bank_et4000(uint16_t bank) {
  uint8_t b = bank & 0x0F;
  outb(hercules_compat, 0x03);  // the key: opens the ET4000 extended registers
  outb(mode_control, 0xA0);
  // Segment select: bits 3-0 write bank, 7-4 read bank.
  outb(tseng_segment_select, (b << 4) | b);
  sti();
}

extern "C" void bank_trident(uint16_t bank) {
  // GC 06h bit 2: with the memory-map field 00 this selects the 64 KB window
  // at A000h; the other bits stay as they are.
  uint8_t map = in_index(graphics_index, reg(0x06));
  out_index(graphics_index, reg(0x06), map | 0x04);
  // Reading the version register switches the chip to its new-mode register
  // set, where SR 0Eh is the bank; the chip inverts bit 1 of what is written.
  (void)in_index(sequencer_index, reg(0x0B));
  out_index(sequencer_index, reg(0x0E), uint8_t(bank) ^ 0x02);
  sti();
}

extern "C" void bank_paradise(uint16_t bank) {
  out_index(graphics_index, reg(0x0F), 0x05);  // unlock the Paradise registers
  // GC 09h (PR0A) holds the window start in 4 KB units; kept to 8 bits.
  out_index(graphics_index, reg(0x09), uint8_t(bank << 4));
  sti();
}

extern "C" void bank_none(uint16_t) { sti(); }
