// The scheduler: emulated time from the instruction count, device polling,
// HLT idling, key delivery, and when the CPU core must next stop to look.
#include "scheduler.h"

#include <algorithm>

#include "bios/bios_rom.h"
#include "machine_impl.h"

namespace pcsim {

// ---------------------------------------------------------------- Scheduler

Scheduler::Scheduler(const Clock& clock, double cpu_mhz, uint64_t max_instructions, uint64_t max_emulated_ms)
    : clock_(clock), time_limit_ns_(max_emulated_ms * 1'000'000) {
  instruction_limit_ =
      max_instructions ? max_instructions : Clock(cpu_mhz).instructions_until_ns(time_limit_ns_) + 1;
}

Stop Scheduler::limit_reached(uint64_t executed) const {
  uint64_t now = clock_.now_ns();
  if (executed >= instruction_limit_) return Stop::limit;
  if (now >= time_limit_ns_) return Stop::time_limit;
  if (now >= pause_ns_) return Stop::paused;
  return Stop::none;
}

void Scheduler::queue_key(const KeyEvent& k, uint64_t at_ns) {
  for (uint8_t b : k.bytes) key_queue_.push_back({at_ns + k.delay_us * 1000, key_seq_++, b});
  std::stable_sort(key_queue_.begin(), key_queue_.end(), [](const QueuedKey& a, const QueuedKey& b) {
    return a.not_before_ns != b.not_before_ns ? a.not_before_ns < b.not_before_ns : a.seq < b.seq;
  });
  attention_at = 0;
}

uint64_t Scheduler::next_key_ns(const KeyboardController& kbc) const {
  if (key_queue_.empty() || kbc.output_full()) return kNever;
  uint64_t t = key_queue_.front().not_before_ns;
  if (kbc.bytes_delivered()) t = std::max(t, kbc.last_delivery_ns() + kKeyGapNs);
  return t;
}

bool Scheduler::key_due(const KeyboardController& kbc, uint64_t now) const {
  return !key_queue_.empty() && !kbc.output_full() && now >= key_queue_.front().not_before_ns &&
         (kbc.bytes_delivered() == 0 || now >= kbc.last_delivery_ns() + kKeyGapNs);
}

uint8_t Scheduler::take_key() {
  uint8_t b = key_queue_.front().byte;
  key_queue_.erase(key_queue_.begin());
  return b;
}

uint64_t Scheduler::instr_at_ns(uint64_t ns) const {
  if (ns == kNever) return kNever;
  return std::max(clock_.instructions(), clock_.instruction_at_ns(ns));
}

void Scheduler::schedule(bool irq_blocked, uint64_t executed, uint64_t next_irq0_ns, uint64_t next_key_ns,
                         uint64_t next_frame_ns, uint64_t fast_forward_look) {
  uint64_t at = clock_.instructions() + (instruction_limit_ > executed ? instruction_limit_ - executed : 0);
  if (irq_blocked) at = clock_.instructions() + 1;
  at = std::min(at, instr_at_ns(time_limit_ns_));
  if (pause_ns_ != kNever) at = std::min(at, instr_at_ns(pause_ns_));
  at = std::min(at, instr_at_ns(next_irq0_ns));
  if (next_key_ns != kNever) at = std::min(at, instr_at_ns(next_key_ns));
  if (next_frame_ns != kNever) at = std::min(at, instr_at_ns(next_frame_ns));
  event_at = at;
  attention_at = std::min(at, fast_forward_look);
}

// ---------------------------------------------------------------- the machine's slow path

void Machine::Impl::trigger_key(size_t index, uint64_t at_ns) { sched.queue_key(cfg.keys[index], at_ns); }

// Everything that cannot be decided from the instruction address alone: time
// events, IRQ delivery, symbol watches, ROM traps. Runs before the
// instruction at `addr`; returning true stops the run there.
bool Machine::Impl::slow_path(uint64_t addr) {
  bool first = cpu.first_hook;
  cpu.first_hook = false;
  if (cpu.stop != Stop::none || stop_at_a_limit()) return true;
  poll_devices();
  if (fire_watches(addr, first)) return true;
  bool blocked = false;
  if (take_irq(blocked)) return true;
  if (Bios::in_rom(addr) && run_rom_trap(addr)) return true;
  schedule(blocked);
  ff.probe(addr);
  return false;
}

// The instruction limit, the emulated time's limit, a pause asked for.
bool Machine::Impl::stop_at_a_limit() {
  cpu.stop = sched.limit_reached(cpu.executed);
  return cpu.stop != Stop::none;
}

// A watched first instruction: phases begin, keys triggered by the symbol
// are queued, and a breakpoint or a call's return stops the run (not the
// first instruction after a resumption, which is where the run stopped).
bool Machine::Impl::fire_watches(uint64_t addr, bool first) {
  if (!profile.has_watch(addr)) return false;
  ff.note_effect();
  uint64_t now = clock.now_ns();
  Profile::Fired fired = profile.fire(addr, cpu.executed, now);
  for (size_t k : fired.keys) trigger_key(k, now);
  Stop hit = fired.call_return ? Stop::returned : (fired.breakpoint && !first) ? Stop::breakpoint : Stop::none;
  if (hit == Stop::none) return false;
  cpu.stop = hit;
  return true;
}

// An IRQ requested: true when it is taken before this instruction;
// `blocked` when it must wait (IF clear, or the interrupt shadow).
bool Machine::Impl::take_irq(bool& blocked) {
  if (pic.pending() < 0) return false;
  ff.note_effect();  // a loop with an IRQ held back runs until it is taken
  if (cpu.interrupt_can_be_taken(memory)) {
    cpu.stop = Stop::irq;
    return true;
  }
  blocked = true;
  return false;
}

// An address in the ROM: its trap, if one is there, runs now.
bool Machine::Impl::run_rom_trap(uint64_t addr) {
  ff.note_effect();
  int t = bios.trap_at(addr);
  return t >= 0 && run_trap(t);
}

// Brings the timer and the key script up to the present: IRQ requests.
void Machine::Impl::poll_devices() {
  uint64_t now = clock.now_ns();
  if (pit.poll_irq0()) {
    pic.raise(0);
    ff.note_effect();
  }
  if (recorder && now >= recorder->next_frame_ns()) recorder->capture(now);  // video frame boundary
  if (sched.key_due(kbc, now)) {
    kbc.deliver(sched.take_key());
    ff.note_effect();
    pic.raise(1);
  }
}

// HLT with IF = 1: time passes without instructions, straight to the next
// event, until an interrupt can be delivered or the emulated time is up
// (the run then stops before the next instruction). False when no interrupt
// ever can come.
bool Machine::Impl::idle_until_interrupt() {
  while (pic.pending() < 0) {
    uint64_t next = kNever;
    if (!(pic.imr() & 0x01)) next = std::min(next, pit.next_irq0_ns());
    if (!(pic.imr() & 0x02)) next = std::min(next, sched.next_key_ns(kbc));
    if (next == kNever) return false;
    if (recorder) next = std::min(next, recorder->next_frame_ns());  // video frame boundary
    if (uint64_t limit = sched.end_ns(); next >= limit) {
      clock.advance(clock.instructions_until_ns(limit));
      return true;
    }
    clock.advance(clock.instructions_until_ns(next));
    poll_devices();
  }
  return true;
}

void Machine::Impl::schedule(bool irq_blocked) {
  uint64_t frame = recorder ? recorder->next_frame_ns() : kNever;  // video frame boundary
  sched.schedule(irq_blocked, cpu.executed, pit.next_irq0_ns(), sched.next_key_ns(kbc), frame, ff.next_look());
}

}  // namespace pcsim
