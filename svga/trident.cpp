// Trident: SR 0Bh is the chip version (and reading it selects the new-mode
// register set), SR 0Eh the bank. BIOS mode 5Dh is 640 x 480 x 256.
#include "card.h"

extern "C" bool trident_test() {
  uint8_t version = in_index(sequencer_index, reg(0x0B));  // chip version register
  return version >= 0x02 && version <= 0x0F;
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

extern "C" void trident_set_mode() { set_bios_mode(0x005D); }
