// The FM chip (YM3812, OPL2) as the loader's detection and the FM driver
// both test it: its timer flags, read from the status port.
#pragma once
#include "pit.h"

// Waits for the YM3812's timer flags (bits 7-5 of the status port) to read
// `wanted`; gives up after 64 reads and 1 ms, long past timer 1's 80 us: on a
// fast CPU 64 reads can pass before the chip has set its flags. The PIT is
// read only once the 64 reads have run out, then after every read, far
// within its 27 ms period.
static inline bool wait_fm_timer_flags(io_port status, uint8_t wanted) {
  for (uint16_t i = 0; i < 64; ++i)
    if ((inb(status) & 0xE0) == (wanted & 0xE0)) return true;
  uint16_t start = pit_count();
  do {
    if ((inb(status) & 0xE0) == (wanted & 0xE0)) return true;
  } while (pit_half_clocks_since(start) < pit_one_ms);
  return false;
}
