// Palette: load through the video BIOS, fade and rotate through the DAC ports.
// Every DAC transfer starts right after a retrace has ended: at most one
// burst of 128 entries per displayed frame.
#include "svga.h"

// All 256 DAC entries while a fade runs; filled from the DAC first.
uint8_t fade_buffer[768];

extern "C" void wait_retrace_end() {
  while (!(inb(input_status_1) & 0x08)) {  // bit 3: vertical retrace in progress
  }
  while (inb(input_status_1) & 0x08) {}
}

extern "C" void load_palette(far_ptr table, uint16_t count) {
  biosregs r;
  init_regs(&r);
  r.ax = 0x1012;  // set block of DAC registers
  r.bx = 0;       // from register 0
  r.cx = count;
  r.es = table.segment;
  r.dx = table.offset;
  intcall(0x10, &r, nullptr);
}

static void read_dac_half(uint8_t first_entry, uint8_t* half) {
  wait_retrace_end();
  outb(dac_read_index, first_entry);
  insb_block(dac_data, half, 384);
}

static void write_dac_half(uint8_t first_entry, const uint8_t* half) {
  wait_retrace_end();
  outb(dac_write_index, first_entry);
  outsb_block(dac_data, half, 384);
}

extern "C" void fade_out() {
  read_dac_half(0x00, fade_buffer);
  read_dac_half(0x80, fade_buffer + 384);
  // 6-bit components fall by one a step: black after 63 steps, and the 64th
  // writes black once more.
  for (uint16_t step = 0; step < 64; ++step) {
    for (uint16_t i = 0; i < 768; ++i) {
      if (fade_buffer[i]) --fade_buffer[i];
    }
    write_dac_half(0x00, fade_buffer);
    write_dac_half(0x80, fade_buffer + 384);
  }
}

extern "C" void rotate_palette(uint16_t first, uint16_t count, far_ptr table, far_ptr save) {
  uint16_t base = table.offset + first * 3;
  uint16_t top = base + (count - 1) * 3;
  set_fs(table.segment);
  set_gs(save.segment);
  for (uint16_t i = 0; i < 3; ++i) {
    uint8_t v = read_fs8(top + i);
    asm volatile("movb %0, %%gs:(%1)" : : "q"(v), "r"(uint32_t(uint16_t(save.offset + i))) : "memory");
  }
  // Move entries up by one from the top down, so nothing is overwritten
  // before it has moved.
  for (uint16_t n = (count - 1) * 3; n > 0; --n) { write_fs8(base + 2 + n, read_fs8(base + n - 1)); }
  for (uint16_t i = 0; i < 3; ++i) {
    uint8_t v;
    asm volatile("movb %%gs:(%1), %0" : "=q"(v) : "r"(uint32_t(uint16_t(save.offset + i))) : "memory");
    write_fs8(base + i, v);
  }
  outb(dac_write_index, uint8_t(first));
  wait_retrace_end();
  // Three bursts of count bytes each, back to back.
  for (uint16_t burst = 0; burst < 3; ++burst) {
    uint16_t from = base + burst * count;
    for (uint16_t i = 0; i < count; ++i) outb(dac_data, read_fs8(from + i));
  }
}
