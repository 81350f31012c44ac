// The driver's functions behind the far-call entry, the song clock on INT 8
// and the chip's ports. entry.S saves the caller's registers, switches to
// the driver's own stack and calls driver_dispatch with DS = SS = CS.
#include "../pc/fm_chip.h"
#include "../pc/platform.h"
#include "call_frame.h"
#include "interface.h"
#include "sequencer.h"

extern "C" {

call_frame_t call_frame;

// Read by entry.S: the INT 8 handler that was there before ours (while the
// driver's own is in the vector table).
far_ptr previous_int8;

void int8_entry();  // entry.S

}  // extern "C"

using namespace fmdriver;

namespace {

constexpr uint8_t result_carry = CALL_FRAME_CARRY, result_dx = CALL_FRAME_HAS_DX;

constexpr uint8_t pit_channel0_square_wave = 0x36;  // channel 0, low then high byte, mode 3
constexpr uint16_t default_song_divisor = 12428;    // 1193180 / 96 Hz

struct driver_t {
  uint16_t base_port;
  far_ptr status_address;
  uint16_t song_divisor;
  uint16_t system_divisor;  // 0 for the BIOS's 65536
  uint32_t chain_accumulator;
  uint8_t timer_hooked;
};
driver_t driver = {0x220, {0, 0}, default_song_divisor, 0, 0, 0};

io_port fm_status_port() { return port_at(driver.base_port) + 8; }

// One copy of the wait in the image for both calls.
[[gnu::noinline]] bool wait_fm_status(uint8_t wanted) { return wait_fm_timer_flags(fm_status_port(), wanted); }

// The YM3812's timer 1 must overflow and raise its flags: no chip, no music.
// The steps: register and value pairs; register 0 waits for the status
// flags in the value (the first wait failing ends the test at once).
// clang-format off
const uint8_t chip_test[] = {
    0x04, 0x60,  // mask both timers
    0x04, 0x80,  // reset the flags
    0x00, 0x00,  // no flag up
    0x02, 0xFF,  // timer 1 preset: overflow after one 80 us step
    0x04, 0x21,  // start timer 1, timer 2 masked
    0x00, 0xC0,  // timer 1's flag and the IRQ flag up
    0x04, 0x60,
    0x04, 0x80,
};
// clang-format on

bool fm_chip_answers() {
  bool answered = true;
  for (uint8_t i = 0; i < sizeof chip_test; i += 2) {
    uint8_t reg = chip_test[i], value = chip_test[i + 1];
    if (reg) opl_port_write(reg, value);
    else if (!wait_fm_status(value)) {
      if (!value) return false;
      answered = false;
    }
  }
  return answered;
}

void set_pit_divisor(uint16_t divisor) {
  outb(pit_mode, pit_channel0_square_wave);
  outb(pit_channel0, uint8_t(divisor));
  outb(pit_channel0, uint8_t(divisor >> 8));
}

// 0 counts 65536; written so as to need no 32-bit constant.
uint32_t pit_period(uint16_t divisor) { return uint32_t(uint16_t(divisor - 1)) + 1; }

// Exchanges INT 8's vector with previous_int8 and loads PIT channel 0, in
// one step with interrupts off: at function -1 the driver's handler goes in
// at the song clock and the one that was there is kept (before any tick
// can chain to it); at -2 that one comes back with the system clock.
void swap_timer(uint16_t divisor) {
  uint32_t flags = save_flags();
  cli();
  set_fs(0);  // vector 8 at 0000:0020h, offset then segment
  asm volatile("xchgw %0, %%fs:8*4\n\txchgw %1, %%fs:8*4+2"
               : "+r"(previous_int8.offset), "+r"(previous_int8.segment)
               :
               : "memory");
  set_pit_divisor(divisor);
  driver.chain_accumulator = 0;
  driver.timer_hooked ^= 1;
  restore_flags(flags);
}

}  // namespace

extern "C" {

void opl_port_write(uint8_t reg, uint8_t value) {
  // ISA port reads take about a microsecond on any processor, so the chip's
  // settling times (3.3 us after an index, 23 us after a value) are waited
  // out in status reads (6, then 35) rather than in loop rounds that a fast
  // CPU shortens. Written with LOOP: the image's most called routine, in
  // half the bytes the compiler gives it.
  uint16_t p = uint16_t(fm_status_port()), ax = reg, cx = value;  // all of AX and CX change
  asm volatile(
      "outb %%al, %%dx\n\t"
      "movb %%cl, %%ah\n\t"
      "movw $6, %%cx\n"
      "1:\tinb %%dx, %%al\n\t"
      "loop 1b\n\t"
      "incw %%dx\n\t"
      "movb %%ah, %%al\n\t"
      "outb %%al, %%dx\n\t"
      "movb $35, %%cl\n"
      "2:\tinb %%dx, %%al\n\t"
      "loop 2b"
      : "+a"(ax), "+d"(p), "+c"(cx)
      :
      : "memory");
}

void music_status_write(uint8_t value) {
  far_ptr s = driver.status_address;
  if (!s.segment && !s.offset) return;  // none given: 0000:0000 is the vector table
  set_fs(s.segment);
  write_fs8(s.offset, value);
}

// One tick of the song clock, from entry.S with interrupts disabled. Returns
// 1 when the tick is also one of the system clock's, to be passed on to the
// previous handler (which then acknowledges the interrupt).
uint8_t timer_tick() {
  seq_tick();
  uint32_t system_period = pit_period(driver.system_divisor);
  driver.chain_accumulator += pit_period(driver.song_divisor);
  if (driver.chain_accumulator < system_period) return 0;
  driver.chain_accumulator -= system_period;
  // A system clock faster than the song clock is passed on once a tick.
  if (driver.chain_accumulator >= system_period) driver.chain_accumulator = 0;
  return 1;
}

// Functions that change several bytes the timer handler reads, or write to
// the chip while a song may be playing, run with interrupts masked. The
// others change one byte at a time (starting, stopping, pausing) or nothing
// the handler reads.
constexpr uint16_t masked_functions = 1u << fn_status_address | 1u << fn_instruments | 1u << fn_system_clock |
                                      1u << fn_song_clock | 1u << fn_transpose | 1u << fn_extended;

void driver_dispatch() {
  call_frame_t& f = call_frame;
  uint16_t ax = 0;
  uint8_t flags = 0;
  uint32_t saved = save_flags();
  int16_t function = int16_t(f.bx);
  if (function >= 0 && function <= fn_highest && (masked_functions >> function & 1)) cli();
  switch (function) {
    case fn_base_port: driver.base_port = f.ax; break;
    case fn_ready:
      if (!fm_chip_answers()) {
        flags = result_carry;
        break;
      }
      seq_chip_init();
      if (!driver.timer_hooked) {
        previous_int8 = far_ptr{uint16_t(reinterpret_cast<uintptr_t>(&int8_entry)), program_segment()};
        swap_timer(driver.song_divisor);
      }
      break;
    case fn_close:
      seq_stop();
      seq_reset();  // keys off what function 14 or a paused song left sounding
      // The system clock back in the PIT and its handler in the vector
      // table: from here on none of the driver's code can run.
      if (driver.timer_hooked) swap_timer(driver.system_divisor);
      break;
    case fn_version: ax = result_version; break;
    case fn_status_address:
      ax = driver.status_address.offset;
      f.result_dx = driver.status_address.segment;
      flags = result_dx;
      driver.status_address = far_ptr{f.ax, f.dx};
      break;
    case fn_instruments: seq_set_instruments(f.dx, f.ax, f.cx); break;
    case fn_system_clock: driver.system_divisor = f.ax == bios_clock_name ? 0 : f.ax; break;
    case fn_song_clock:
      // Reprogramming restarts the count: skipped when nothing changes, so
      // a song restarted at the same clock keeps an even beat.
      if (f.ax != driver.song_divisor) {
        driver.song_divisor = f.ax;
        if (driver.timer_hooked) set_pit_divisor(f.ax);
      }
      break;
    case fn_transpose: seq_transpose(int16_t(f.ax)); break;
    case fn_start_song: ax = seq_start(f.dx, f.ax); break;
    case fn_stop_song: ax = seq_stop(); break;
    case fn_reset: ax = seq_reset(); break;
    case fn_pause: ax = seq_pause(); break;
    case fn_resume: ax = seq_resume(); break;
    case fn_channel_table:
      ax = far_of(channel_levels).offset;
      f.result_dx = far_of(channel_levels).segment;
      flags = result_dx;
      break;
    case fn_extended: ax = seq_register(f.ax, f.dx, f.cx, f.di); break;
    default:
      ax = result_unknown;
      flags = result_carry;
      break;
  }
  restore_flags(saved);
  f.result_ax = ax;
  f.result_flags = flags;
}

}  // extern "C"
