// Sound Blaster DSP and FM chip detection: a fixed list of base ports, each
// probed with bounded waits counted in port reads and loop rounds.
#include "sound.h"

sound_state_t sound_state = {0, 100, 600, 0x220, {0, 0}};

// Detection result flags.
constexpr uint16_t found_dsp = 4;
constexpr uint16_t found_fm = 2;

static inline io_port card(uint16_t offset) { return port_at(sound_state.base_port) + offset; }

// An empty decrement loop of `rounds` rounds (none for 0).
static void busy_wait(uint16_t rounds) {
  if (!rounds) return;
  asm volatile("1: decw %0\n\tjnz 1b" : "+r"(rounds));
}

// Both DSP waits poll a status bit up to 512 times.
extern "C" int16_t read_dsp() {
  for (uint16_t i = 0; i < 512; ++i) {
    if (inb(card(0x0E)) & 0x80) return inb(card(0x0A));  // read-buffer status: a byte waits
  }
  return -1;
}

extern "C" uint16_t write_dsp(uint8_t value) {
  for (uint16_t i = 0; i < 512; ++i) {
    if (!(inb(card(0x0C)) & 0x80)) {  // write-buffer status: bit 7 = busy
      outb(card(0x0C), value);
      return 1;
    }
  }
  return 0;
}

// The unbounded forms; detection never uses them.
extern "C" uint8_t read_dsp_wait() {
  while (!(inb(card(0x0E)) & 0x80)) {
  }
  return inb(card(0x0A));
}
extern "C" void write_dsp_wait(uint8_t value) {
  while (inb(card(0x0C)) & 0x80) {
  }
  outb(card(0x0C), value);
}

extern "C" uint16_t reset_dsp() {
  outb(card(0x06), 0x01);
  busy_wait(256);
  outb(card(0x06), 0x00);
  for (uint16_t tries = 0; tries < 32; ++tries) {
    if (read_dsp() == 0xAA) return 1;  // a failed read uses up a try too
  }
  return 0;
}

// Only the timer flags (bits 7-5) of the FM status count.
extern "C" uint16_t wait_fm_status(uint8_t wanted) {
  for (uint16_t i = 0; i < 64; ++i) {
    if ((inb(card(0x08)) & 0xE0) == (wanted & 0xE0)) return 1;
  }
  return 0;
}

extern "C" void write_fm(uint8_t reg, uint8_t value) {
  outb(card(0x08), reg);
  busy_wait(sound_state.index_delay);
  outb(card(0x09), value);
  busy_wait(sound_state.data_delay);
}

extern "C" uint16_t probe_port() {
  uint16_t result = 0;
  if (reset_dsp() && write_dsp(0xE0) && write_dsp(0xC6) && read_dsp() == 0x39) {
    result |= found_dsp;  // the identification answers the complement of C6h
  }
  // YM3812 timer test: 01h test register, 02h timer 1 preset, 04h timer control.
  write_fm(0x01, 0x00);
  write_fm(0x04, 0x60);  // mask both timers
  write_fm(0x04, 0x80);  // reset the flags
  if (!wait_fm_status(0x00)) return result;
  write_fm(0x02, 0xFF);
  write_fm(0x04, 0x21);  // start timer 1, timer 2 masked
  if (!wait_fm_status(0xC0)) return result;  // IRQ flag and timer 1 overflow
  write_fm(0x04, 0x60);
  write_fm(0x04, 0x80);
  return result | found_fm;
}

extern "C" uint16_t detect_sound() {
  static const uint16_t ports[] = {0x220, 0x230, 0x240, 0x250, 0x260};
  for (uint16_t port : ports) {
    sound_state.base_port = port;
    uint16_t found = probe_port();
    if (found) return found;
  }
  sound_state.base_port = 0x210;  // tried last
  return probe_port();
}
