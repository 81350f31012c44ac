// Tseng Labs ET3000 and ET4000: both bank through the segment select at
// 3CDh, in different bit layouts; CRTC 33h exists on the ET4000 only, whose
// extended registers open with a key (3BFh, 3D8h). BIOS mode 2Eh is 640 x
// 480 x 256 on both.
#include "card.h"

// CRTC 33h on the ET4000: both halves of the test must hold.
extern "C" bool et4000_test() {
  uint8_t saved = in_index(crtc_index, reg(0x33));
  out_index(crtc_index, reg(0x33), 0x0A);
  if ((in_index(crtc_index, reg(0x33)) & 0x0F) != 0x0A) return false;
  out_index(crtc_index, reg(0x33), 0x05);
  if ((in_index(crtc_index, reg(0x33)) & 0x0F) != 0x05) return false;
  out_index(crtc_index, reg(0x33), saved);
  outb(hercules_compat, 0x03);  // ET4000 key
  outb(mode_control, 0xA0);
  return true;
}

// Segment select 3CDh keeps every bit on both Tseng chips.
extern "C" bool tseng_test() {
  uint8_t saved = inb(tseng_segment_select);
  outb(tseng_segment_select, 0xAA);
  if (inb(tseng_segment_select) != 0xAA) return false;
  outb(tseng_segment_select, 0x55);
  if (inb(tseng_segment_select) != 0x55) return false;
  outb(tseng_segment_select, saved);
  return true;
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

extern "C" void tseng_set_mode() { set_bios_mode(0x002E); }
