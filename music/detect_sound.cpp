// Sound Blaster DSP and FM chip detection: a fixed list of base ports, each
// probed with bounded waits. The waits are counted in port reads and loop
// rounds, and where a count alone runs out too soon on a fast CPU it also
// lasts a minimum time measured on PIT channel 0.
#include "../pc/fm_chip.h"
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

// The DSP needs its reset bit high for at least 3 us.
constexpr uint16_t reset_pulse_floor = half_clocks_of_ns(3000);
// The YM3812 needs 3.3 us after an index write and 23 us after a value write
// before the next write.
constexpr uint16_t index_floor = half_clocks_of_ns(3300);
constexpr uint16_t data_floor = half_clocks_of_ns(23000);

// Rounds of busy_wait that the time floors need on this CPU, from
// calibrate_delays; 0 until it has run, so that the counts alone apply.
static uint16_t reset_pulse_rounds, index_floor_rounds, data_floor_rounds;

static uint16_t at_least(uint16_t count, uint16_t floor_rounds) {
  return count > floor_rounds ? count : floor_rounds;
}

// busy_wait for a 32-bit number of rounds.
static void busy_wait_long(uint32_t rounds) {
  for (; rounds > 0xFFFF; rounds -= 0xFFFF) busy_wait(0xFFFF);
  busy_wait(uint16_t(rounds));
}

// Rounds for `floor` half clocks when `rounds` took `elapsed`, rounded up,
// plus 1/32: the measured interval also holds two PIT reads, so it is a
// little longer than the rounds alone.
static uint16_t rounds_for(uint16_t floor, uint32_t rounds, uint16_t elapsed) {
  uint32_t n = (rounds * floor + elapsed - 1) / elapsed;
  n += n / 32 + 1;
  return n > 0xFFFF ? 0xFFFF : uint16_t(n);
}

// Times the delay loop once per detection: a doubling number of rounds between
// two PIT reads until one run lasts at least 1 ms; such a run lasts under
// 2 ms, far from the count's 27 ms period. Interrupts are off meanwhile (a few
// ms; a pending IRQ waits), so no handler's time counts as loop time. Without
// a counting PIT the doubling stops at 2^22 rounds and the counts alone apply.
static void calibrate_delays() {
  uint32_t rounds = 64;
  uint16_t elapsed;
  uint32_t flags = save_flags();
  cli();
  for (;;) {
    uint16_t start = pit_count();
    busy_wait_long(rounds);
    elapsed = pit_half_clocks_since(start);
    if (elapsed >= pit_one_ms || rounds >= (uint32_t(1) << 22)) break;
    rounds *= 2;
  }
  restore_flags(flags);
  if (elapsed < pit_one_ms) return;
  reset_pulse_rounds = rounds_for(reset_pulse_floor, rounds, elapsed);
  index_floor_rounds = rounds_for(index_floor, rounds, elapsed);
  data_floor_rounds = rounds_for(data_floor, rounds, elapsed);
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
  while (!(inb(card(0x0E)) & 0x80)) {}
  return inb(card(0x0A));
}
extern "C" void write_dsp_wait(uint8_t value) {
  while (inb(card(0x0C)) & 0x80) {}
  outb(card(0x0C), value);
}

extern "C" uint16_t reset_dsp() {
  outb(card(0x06), 0x01);
  busy_wait(at_least(256, reset_pulse_rounds));
  outb(card(0x06), 0x00);
  for (uint16_t tries = 0; tries < 32; ++tries) {
    if (read_dsp() == 0xAA) return 1;  // a failed read uses up a try too
  }
  return 0;
}

extern "C" uint16_t wait_fm_status(uint8_t wanted) { return wait_fm_timer_flags(card(0x08), wanted); }

extern "C" void write_fm(uint8_t reg, uint8_t value) {
  outb(card(0x08), reg);
  busy_wait(at_least(sound_state.index_delay, index_floor_rounds));
  outb(card(0x09), value);
  busy_wait(at_least(sound_state.data_delay, data_floor_rounds));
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
  write_fm(0x04, 0x21);                      // start timer 1, timer 2 masked
  if (!wait_fm_status(0xC0)) return result;  // IRQ flag and timer 1 overflow
  write_fm(0x04, 0x60);
  write_fm(0x04, 0x80);
  return result | found_fm;
}

extern "C" uint16_t detect_sound() {
  static const uint16_t ports[] = {0x220, 0x230, 0x240, 0x250, 0x260};
  calibrate_delays();
  for (uint16_t port : ports) {
    sound_state.base_port = port;
    uint16_t found = probe_port();
    if (found) return found;
  }
  sound_state.base_port = 0x210;  // tried last
  return probe_port();
}
