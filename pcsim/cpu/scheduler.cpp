// The scheduler: emulated time from the instruction count, device polling,
// HLT idling, key delivery, and when the CPU core must next stop to look.
#include "machine_impl.h"

#include <algorithm>

namespace pcsim {

void Machine::Impl::trigger_key(size_t index, uint64_t at_ns) {
  const KeyEvent& k = cfg.keys[index];
  for (uint8_t b : k.bytes) key_queue.push_back({at_ns + k.delay_us * 1000, key_seq++, b});
  std::stable_sort(key_queue.begin(), key_queue.end(), [](const QueuedKey& a, const QueuedKey& b) {
    return a.not_before_ns != b.not_before_ns ? a.not_before_ns < b.not_before_ns : a.seq < b.seq;
  });
  attention_at = 0;
}

// Everything that cannot be decided from the instruction address alone: time
// events, IRQ delivery, symbol watches, ROM traps. Runs before the
// instruction at `addr`; returning true stops the run there.
bool Machine::Impl::slow_path(uint64_t addr) {
  bool first = first_hook;
  first_hook = false;
  if (stop != Stop::none || stop_at_a_limit()) return true;
  poll_devices();
  if (fire_watches(addr, first)) return true;
  bool blocked = false;
  if (pic.pending() >= 0) {
    ff_note_effect();  // a loop with an IRQ held back runs until it is taken
    if (interrupt_can_be_taken()) {
      stop = Stop::irq;
      return true;
    }
    blocked = true;
  }
  if (addr >= kRomBase && addr < kRomBase + 0x10000) {
    ff_note_effect();
    int16_t t = rom_trap[addr - kRomBase];
    if (t >= 0 && run_trap(t)) return true;
  }
  schedule(blocked);
  ff_probe(addr);
  return false;
}

// The instruction limit, the emulated time's limit, a pause asked for.
bool Machine::Impl::stop_at_a_limit() {
  uint64_t now = clock.now_ns();
  if (executed >= instruction_limit) stop = Stop::limit;
  else if (now >= time_limit_ns) stop = Stop::time_limit;
  else if (now >= pause_ns) stop = Stop::paused;
  return stop != Stop::none;
}

// A watched first instruction: phases begin, keys triggered by the symbol
// are queued, and a breakpoint or a call's return stops the run (not the
// first instruction after a resumption, which is where the run stopped).
bool Machine::Impl::fire_watches(uint64_t addr, bool first) {
  uint64_t off = addr - prog_base;
  if (off >= 0x10000 || !(code_table[off] & kWatchBit)) return false;
  auto it = watches.find(uint16_t(off));
  if (it == watches.end()) return false;
  ff_note_effect();
  uint64_t now = clock.now_ns();
  Watch& w = it->second;
  for (int p : w.phases) {
    marks.push_back({cfg.phases[p].first, executed, now});
    current_phase = p;
  }
  w.phases.clear();
  std::vector<size_t> keys;
  keys.swap(w.keys);
  for (size_t k : keys) trigger_key(k, now);
  Stop hit = w.call_return ? Stop::returned : (w.breakpoint && !first) ? Stop::breakpoint : Stop::none;
  unwatch_if_empty(uint16_t(off));
  if (hit == Stop::none) return false;
  stop = hit;
  return true;
}

bool Machine::Impl::interrupt_can_be_taken() {
  uint32_t fl;
  uc_reg_read(uc, UC_X86_REG_EFLAGS, &fl);
  return (fl & kIF) && !interrupt_shadow();
}

// A 386 takes no interrupt right after STI (IF takes effect one instruction
// late) nor right after a load of SS (MOV SS or POP SS), so that the MOV SP
// that follows moves the stack with it.
bool Machine::Impl::interrupt_shadow() const {
  if (prev_addr >= kMemSize) return false;
  uint64_t a = prev_addr;
  for (int i = 0; i < 15; ++i, ++a) {
    uint8_t b = mem[a % kMemSize];
    switch (b) {
      case 0x26: case 0x2E: case 0x36: case 0x3E: case 0x64: case 0x65:
      case 0x66: case 0x67: case 0xF0: case 0xF2: case 0xF3:
        continue;  // prefixes
      case 0xFB: return true;                                        // STI
      case 0x17: return true;                                        // POP SS
      case 0x8E: return ((mem[(a + 1) % kMemSize] >> 3) & 7) == 2;   // MOV SS, r/m16
      default: return false;
    }
  }
  return false;
}

// Brings the timer and the key script up to the present: IRQ requests.
void Machine::Impl::poll_devices() {
  uint64_t now = clock.now_ns();
  if (pit.poll_irq0()) {
    pic.raise(0);
    ff_note_effect();
  }
  if (recorder && now >= recorder->next_frame_ns()) recorder->capture(now);  // video frame boundary
  if (!key_queue.empty() && !kbc.output_full() && now >= key_queue.front().not_before_ns &&
      (kbc.bytes_delivered() == 0 || now >= kbc.last_delivery_ns() + kKeyGapNs)) {
    kbc.deliver(key_queue.front().byte);
    ff_note_effect();
    key_queue.erase(key_queue.begin());
    pic.raise(1);
  }
}

// HLT with IF = 1: time passes without instructions, straight to the next
// event, until an interrupt can be delivered or the emulated time is up
// (the run then stops before the next instruction). False when no interrupt
// ever can come.
bool Machine::Impl::idle_until_interrupt() {
  while (pic.pending() < 0) {
    uint64_t next = Pit::kNever;
    if (!(pic.imr() & 0x01)) next = std::min(next, pit.next_irq0_ns());
    if (!(pic.imr() & 0x02)) next = std::min(next, next_key_ns());
    if (next == Pit::kNever) return false;
    if (recorder) next = std::min(next, recorder->next_frame_ns());  // video frame boundary
    if (uint64_t limit = std::min(time_limit_ns, pause_ns); next >= limit) {
      clock.advance(clock.instructions_until_ns(limit));
      return true;
    }
    clock.advance(clock.instructions_until_ns(next));
    poll_devices();
  }
  return true;
}

uint64_t Machine::Impl::instr_at_ns(uint64_t ns) const {
  if (ns == Pit::kNever) return ~uint64_t(0);
  return std::max(clock.instructions(), clock.instruction_at_ns(ns));
}

void Machine::Impl::schedule(bool irq_blocked) {
  uint64_t at = clock.instructions() + (instruction_limit > executed ? instruction_limit - executed : 0);
  if (irq_blocked) at = clock.instructions() + 1;
  at = std::min(at, instr_at_ns(time_limit_ns));
  if (pause_ns != ~uint64_t(0)) at = std::min(at, instr_at_ns(pause_ns));
  at = std::min(at, instr_at_ns(pit.next_irq0_ns()));
  if (uint64_t k = next_key_ns(); k != Pit::kNever) at = std::min(at, instr_at_ns(k));
  if (recorder) at = std::min(at, instr_at_ns(recorder->next_frame_ns()));  // video frame boundary
  event_at = at;
  attention_at = std::min(at, ff_next_look());
}

uint64_t Machine::Impl::next_key_ns() const {
  if (key_queue.empty() || kbc.output_full()) return Pit::kNever;
  uint64_t t = key_queue.front().not_before_ns;
  if (kbc.bytes_delivered()) t = std::max(t, kbc.last_delivery_ns() + kKeyGapNs);
  return t;
}

}  // namespace pcsim
