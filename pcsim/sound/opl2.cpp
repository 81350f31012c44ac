#include "opl2.h"

namespace pcsim {

namespace {

using u128 = unsigned __int128;

// Index of the last prescaler tick at or before `ns` (tick k is at
// k * clocks / kMasterHz seconds).
uint64_t tick_at_or_before(uint64_t ns, uint64_t clocks) {
  return static_cast<uint64_t>(u128(ns) * Opl2::kMasterHz / (u128(clocks) * 1'000'000'000u));
}

// First whole nanosecond at which tick k has happened.
uint64_t tick_time_ns(uint64_t k, uint64_t clocks) {
  u128 num = u128(k) * clocks * 1'000'000'000u;
  return static_cast<uint64_t>((num + Opl2::kMasterHz - 1) / Opl2::kMasterHz);
}

}  // namespace

Opl2::Opl2(const SoundConfig& config, const Clock& clock)
    : clock_(clock),
      flags_never_set_(config.opl_timer_flags_never_set),
      status_low_bits_(config.opl_status_low_bits & 0x1F) {}

// Status register (read at the address port):
//   bit 7  IRQ: FT1 or FT2 set (the flags are only ever set while unmasked)
//   bit 6  FT1: timer 1 overflowed
//   bit 5  FT2: timer 2 overflowed
//   bits 4-0 not driven by the YM3812 data sheet's status byte. Real OPL2s
//   read 06h there and DOSBox ORs 06h in on purpose, which is how programs
//   tell an OPL2 (06h) from an OPL3 (00h). The model reads 00h and takes the
//   low bits from SoundConfig::opl_status_low_bits (06h gives a DOSBox-like
//   chip).
uint8_t Opl2::read_status() {
  update_timers();
  uint8_t s = status_low_bits_;
  if (timer1_.flag) s |= 0x40;
  if (timer2_.flag) s |= 0x20;
  if (s & 0x60) s |= 0x80;
  return s;
}

void Opl2::write_index(uint8_t index) {
  uint64_t now = clock_.now_ns();
  if (any_data_write_ && now - last_data_ns_ < kDataSettleNs) ++timing_violations_;
  last_index_ns_ = now;
  index_since_data_ = true;
  index_ = index;  // all 8 bits latch; 00h-F5h are the chip's registers
}

void Opl2::write_data(uint8_t value) {
  uint64_t now = clock_.now_ns();
  if (index_since_data_ && now - last_index_ns_ < kIndexSettleNs) ++timing_violations_;
  last_data_ns_ = now;
  any_data_write_ = true;
  index_since_data_ = false;
  if (writes_.size() < kMaxLoggedWrites) writes_.push_back(OplWrite{now, index_, value});

  switch (index_) {
    case 0x02:  // timer 1 preset: counts up from here every 80 us
      update_timers();
      timer1_.preset = value;
      break;
    case 0x03:  // timer 2 preset: counts up from here every 320 us
      update_timers();
      timer2_.preset = value;
      break;
    case 0x04:  // timer control
      write_timer_control(value);
      if (value & 0x80) return;  // an IRQ-reset write leaves the register as it was
      break;
    default: break;
  }
  regs_[index_] = value;
}

// Register 04h, timer control:
//   bit 7  IRQ-RESET: clears FT1, FT2 and IRQ; the other bits of this write
//          are ignored (masks and start bits stay as they were)
//   bit 6  MASK T1: timer 1 overflows do not set FT1
//   bit 5  MASK T2: timer 2 overflows do not set FT2
//   bits 4-2 unused (kept in the register file)
//   bit 1  ST2: 1 loads the preset into timer 2 and starts it, 0 stops it
//   bit 0  ST1: the same for timer 1
// Masking a timer also clears its flag, as DOSBox does; the data sheet is
// silent on a flag that is already up when the mask arrives.
void Opl2::write_timer_control(uint8_t value) {
  update_timers();
  uint64_t now = clock_.now_ns();
  if (value & 0x80) {
    timer1_.flag = timer2_.flag = false;
    return;
  }
  timer1_.masked = value & 0x40;
  timer2_.masked = value & 0x20;
  if (timer1_.masked) timer1_.flag = false;
  if (timer2_.masked) timer2_.flag = false;

  if (value & 0x01) {
    if (!timer1_.running) start_timer(timer1_, now);  // only a 0->1 edge reloads
  } else {
    timer1_.running = false;
  }
  if (value & 0x02) {
    if (!timer2_.running) start_timer(timer2_, now);
  } else {
    timer2_.running = false;
  }
}

void Opl2::start_timer(Timer& t, uint64_t now_ns) {
  t.running = true;
  // Counter = preset now; the first increment comes at the next prescaler
  // tick, and the (256 - preset)-th increment is the overflow.
  t.next_overflow_tick = tick_at_or_before(now_ns, t.clocks_per_tick) + 1 + (255 - t.preset);
}

void Opl2::update_timers() {
  uint64_t now = clock_.now_ns();
  update_timer(timer1_, now);
  update_timer(timer2_, now);
}

void Opl2::update_timer(Timer& t, uint64_t now_ns) {
  if (!t.running) return;
  if (tick_time_ns(t.next_overflow_tick, t.clocks_per_tick) > now_ns) return;
  // At least one overflow has happened; the preset cannot have changed since
  // the last update (every preset write updates first), so all the reloads in
  // between use the same period.
  uint64_t period = 256 - t.preset;
  uint64_t now_tick = tick_at_or_before(now_ns, t.clocks_per_tick);
  uint64_t overflows = (now_tick - t.next_overflow_tick) / period + 1;
  t.next_overflow_tick += overflows * period;
  if (!t.masked && !flags_never_set_) t.flag = true;
}

}  // namespace pcsim
