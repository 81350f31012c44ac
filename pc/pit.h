// PIT channel 0 as a clock for short waits: its count, time since an earlier
// count, and times in the units the count runs in.
#pragma once
#include "platform.h"

// PIT channel 0's count now. The counter latch command (00h to port 43h)
// holds the count for one read of the low, then the high byte from port 40h;
// interrupts stay off in between, so that no handler's own PIT access can
// take a byte of this read.
constexpr io_port pit_channel0 = port_at(0x40);
constexpr io_port pit_mode = port_at(0x43);

static inline uint16_t pit_count() {
  uint32_t flags = save_flags();
  cli();
  outb(pit_mode, 0x00);
  uint8_t low = inb(pit_channel0);
  uint16_t count = low | (uint16_t(inb(pit_channel0)) << 8);
  restore_flags(flags);
  return count;
}
// Time since `start` (an earlier pit_count()) in half input clocks of the
// 1,193,182 Hz PIT clock. The BIOS leaves channel 0 in mode 3 with divisor
// 65536, where the count drops by 2 on every input clock, so the difference
// modulo 65536 is exact for intervals under 27 ms; in mode 2 the count drops
// by 1 and this reads half the real time, which only makes a wait longer.
static inline uint16_t pit_half_clocks_since(uint16_t start) { return uint16_t(start - pit_count()); }

// Times in those half clocks, rounded up.
constexpr uint16_t half_clocks_of_ns(uint32_t ns) {
  return uint16_t((uint64_t(ns) * 2 * 1193182 + 999999999) / 1000000000);
}
// 1 ms, plus one input clock: two reads N clocks apart may lie only just
// over N - 1 clocks apart in time.
constexpr uint16_t pit_one_ms = half_clocks_of_ns(1000000) + 2;
