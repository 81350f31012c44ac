// Western Digital / Paradise: GC 0Fh unlocks the extended registers, GC 09h
// (PR0A) places the A000h window in 4 KB units. BIOS mode 5Fh is 640 x 480
// x 256.
#include "card.h"

extern "C" void paradise_probe_select(uint16_t value) { out_index(graphics_index, reg(0x09), uint8_t(value)); }

extern "C" bool paradise_test() {
  if (in_index(graphics_index, reg(0x09)) != 0x00) return false;
  out_index(graphics_index, reg(0x0F), 0x05);  // unlock
  if (!probe_banking(paradise_probe_select, 1, 0)) return false;
  // GC 0Bh bits 7-6: installed memory; 80h (512 KB) and C0h (1 MB) pass.
  uint8_t memory = in_index(graphics_index, reg(0x0B)) & 0xC0;
  return memory != 0x00 && memory != 0x40;
}

extern "C" void bank_paradise(uint16_t bank) {
  out_index(graphics_index, reg(0x0F), 0x05);  // unlock the Paradise registers
  // GC 09h (PR0A) holds the window start in 4 KB units; kept to 8 bits.
  out_index(graphics_index, reg(0x09), uint8_t(bank << 4));
  sti();
}

extern "C" void paradise_set_mode() { set_bios_mode(0x005F); }
