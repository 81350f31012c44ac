// The bank probe: a card whose registers cannot tell it apart from others
// proves itself by moving the A000h window. Two banks get two halves of a
// pattern; when the select has no effect both land in one byte and the
// first half is lost.
#include "card.h"

// Probe byte: the first character cell of the colour text screen, which is
// what the display shows while detection runs.
constexpr uint16_t text_segment = 0xB800;

static uint8_t read_probe_byte() {
  set_fs(text_segment);
  return read_fs8(0);
}
static void write_probe_byte(uint8_t v) {
  set_fs(text_segment);
  write_fs8(0, v);
}

// One pattern test: the low byte goes to bank_a, the high byte to bank_b.
// Both bytes are given back as they were, and bank 0 is selected last.
extern "C" uint16_t probe_pattern(probe_select_t select, uint16_t bank_a, uint16_t bank_b, uint16_t pattern) {
  uint8_t low = pattern & 0xFF, high = pattern >> 8;
  select(bank_a);
  uint8_t old_a = read_probe_byte();
  write_probe_byte(low);
  select(bank_b);
  uint8_t old_b = read_probe_byte();
  write_probe_byte(high);
  select(bank_a);
  uint8_t diff_a = read_probe_byte() ^ low;
  select(bank_b);
  uint8_t diff_b = read_probe_byte() ^ high;
  select(bank_b);
  write_probe_byte(old_b);
  select(bank_a);
  write_probe_byte(old_a);
  select(0);
  return diff_a == 0 && diff_b == 0;
}

extern "C" uint16_t probe_banking(probe_select_t select, uint16_t bank_a, uint16_t bank_b) {
  if (!probe_pattern(select, bank_a, bank_b, 0x1234)) return 0;
  return probe_pattern(select, bank_a, bank_b, 0x4321);
}
