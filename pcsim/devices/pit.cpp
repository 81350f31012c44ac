#include "pit.h"

#include <algorithm>

namespace pcsim {

Pit::Pit(const Clock& clock) : clock_(clock) {
  // What the PC BIOS leaves: channel 0 mode 3 at 65536 (18.2 Hz), channel 1
  // mode 2 at 18 (DRAM refresh), channel 2 mode 3 (speaker, gated off).
  ch_[0].next_edge = ch_[0].reload;
  ch_[1].reload = 18;
  ch_[1].mode = 2;
  ch_[1].next_edge = kNever;
  ch_[2].reload = 1331;
  ch_[2].next_edge = kNever;
}

uint16_t Pit::count_now(const Channel& c) const {
  if (!c.counting) return uint16_t(c.reload);
  uint64_t now = tick_of_ns(clock_.now_ns());
  if (now <= c.start_tick) return uint16_t(c.reload);
  uint64_t elapsed = now - c.start_tick;
  uint64_t n = c.reload;
  switch (c.mode) {
    case 0:
    case 1:
    case 4:
    case 5:  // one-shot modes count down once and wrap through FFFFh
      return uint16_t(n - elapsed);
    case 3:
    case 7: {  // square wave: decrements by two, twice per period
      uint64_t half = std::max<uint64_t>(n / 2, 1);
      return uint16_t(n - 2 * ((elapsed % n) % half));
    }
    default:  // mode 2 (rate generator)
      return uint16_t(n - elapsed % n);
  }
}

void Pit::load(Channel& c, uint32_t n) {
  c.reload = n ? n : 65536;
  c.counting = true;
  c.start_tick = tick_of_ns(clock_.now_ns()) + 1;  // counting starts on the next input clock
  if (&c != &ch_[0]) {
    c.next_edge = kNever;
  } else {
    c.next_edge = c.start_tick + c.reload;
  }
}

uint8_t Pit::in8(uint16_t port) {
  if (port == 0x43) return 0xFF;  // the control register is write-only
  Channel& c = ch_[port - 0x40];
  uint16_t v = c.latched ? c.latch : count_now(c);
  uint8_t out;
  switch (c.access) {
    case 1:
      out = v & 0xFF;
      c.latched = false;
      break;
    case 2:
      out = v >> 8;
      c.latched = false;
      break;
    default:
      out = c.read_high_next ? (v >> 8) : (v & 0xFF);
      if (c.read_high_next) c.latched = false;
      c.read_high_next = !c.read_high_next;
  }
  return out;
}

void Pit::out8(uint16_t port, uint8_t v) {
  if (port == 0x43) {
    unsigned sel = v >> 6;
    if (sel == 3) return;  // 8254 read-back: not modelled
    Channel& c = ch_[sel];
    unsigned access = (v >> 4) & 3;
    if (access == 0) {  // counter latch command
      if (!c.latched) {
        c.latch = count_now(c);
        c.latched = true;
        c.read_high_next = false;
      }
      return;
    }
    c.access = uint8_t(access);
    c.mode = (v >> 1) & 7;
    if (c.mode > 5) c.mode -= 4;  // modes 6 and 7 are 2 and 3
    c.write_high_next = false;
    c.read_high_next = false;
    c.latched = false;
    // A control word stops the count until the new divisor is written.
    c.counting = false;
    if (sel == 0) c.next_edge = kNever;
    return;
  }
  Channel& c = ch_[port - 0x40];
  switch (c.access) {
    case 1: load(c, v); break;
    case 2: load(c, uint32_t(v) << 8); break;
    default:
      if (!c.write_high_next) {
        c.low_written = v;
        c.write_high_next = true;
      } else {
        c.write_high_next = false;
        load(c, c.low_written | (uint32_t(v) << 8));
      }
  }
}

bool Pit::poll_irq0() {
  Channel& c = ch_[0];
  if (c.next_edge == kNever) return false;
  uint64_t now = tick_of_ns(clock_.now_ns());
  if (now < c.next_edge) return false;
  if (c.mode == 0 || c.mode == 1 || c.mode == 4 || c.mode == 5) {
    c.next_edge = kNever;  // one shot
  } else {
    uint64_t periods = (now - c.start_tick) / c.reload + 1;
    c.next_edge = c.start_tick + periods * c.reload;
  }
  return true;
}

uint64_t Pit::next_irq0_ns() const { return ch_[0].next_edge == kNever ? kNever : ns_of_tick(ch_[0].next_edge); }

}  // namespace pcsim
