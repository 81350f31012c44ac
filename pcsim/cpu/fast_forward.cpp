// Idle fast-forward. A program that waits polls: it runs the same few
// instructions again and again until an interrupt, a key or the clock
// changes what they read. Such an iteration changes nothing, so the machine
// may credit as many of them as fit before that change at once, instead of
// running them, and every count, log and output stays what running them
// gives. pcsim/README.md states the rule; the steps:
//
//  1. A probe, some instructions after the scheduler last looked, takes the
//     next instruction's address as a candidate head.
//  2. From the first return to the head to the second, one whole iteration
//     runs under watch: no port is written, no video memory is written, no
//     service is called except the keyboard BIOS's status queries, the
//     scheduler does not step in, every port read comes with its device's
//     promise of how long the value holds, and every byte of memory the
//     iteration stores to is remembered as it was before.
//  3. If the registers at the second return equal those at the first and
//     every byte stored to holds again what it held (a call frame or a
//     register block built and used up again), the iteration is a fixed
//     point: every later one repeats it exactly until
//     the next event (timer, key, limit) or the first broken promise. The
//     whole iterations before that are credited: instruction count, time,
//     per-function counts and entries, log repeats.
//  4. Measuring starts over at the head, so a loop whose input changes (the
//     retrace bit) is credited again in each stretch where it holds. A
//     candidate that does not come back soon, or keeps changing, is dropped,
//     and the next probe waits longer.
#include "fast_forward.h"

#include <algorithm>

namespace pcsim {

namespace {
constexpr int kLoopRegs[] = {UC_X86_REG_EAX,    UC_X86_REG_EBX, UC_X86_REG_ECX, UC_X86_REG_EDX,
                             UC_X86_REG_ESI,    UC_X86_REG_EDI, UC_X86_REG_EBP, UC_X86_REG_ESP,
                             UC_X86_REG_EFLAGS, UC_X86_REG_EIP, UC_X86_REG_CS,  UC_X86_REG_DS,
                             UC_X86_REG_ES,     UC_X86_REG_SS,  UC_X86_REG_FS,  UC_X86_REG_GS};

std::array<uint32_t, 16> read_loop_regs(uc_engine* uc) {
  std::array<uint32_t, 16> v{};
  static_assert(std::size(kLoopRegs) == v.size());
  void* ptrs[16];
  for (size_t i = 0; i < v.size(); ++i) ptrs[i] = &v[i];
  uc_reg_read_batch(uc, const_cast<int*>(kLoopRegs), ptrs, int(v.size()));
  for (size_t i = 10; i < v.size(); ++i) v[i] &= 0xFFFF;  // selectors
  return v;
}
}  // namespace

// Each byte's value before the iteration first wrote it, so that the end of
// the iteration can tell whether memory came back to what it was.
void FastForward::hook_write(uc_engine*, uc_mem_type, uint64_t addr, int size, int64_t, void* user) {
  FastForward& s = *static_cast<FastForward*>(user);
  for (int i = 0; i < size; ++i) {
    uint64_t a = addr + i;
    if (a >= PcMemory::kSize || s.written_.size() >= kMostBytesWritten) {
      s.disturbed_ = true;
      return;
    }
    if (s.written_in_[a] == s.iteration_) continue;
    s.written_in_[a] = s.iteration_;
    s.written_.push_back({uint32_t(a), s.mem_[uint32_t(a)]});
  }
}

bool FastForward::memory_as_before() const {
  for (const auto& w : written_)
    if (mem_[w.addr] != w.before) return false;
  return true;
}

void FastForward::unhook_writes() {
  if (write_watch_) {
    uc_hook_del(cpu_.uc(), write_watch_);
    write_watch_ = 0;
  }
}

void FastForward::end_search(bool back_off) {
  if (head_ == skipped_at_head_) skipped_at_head_ = kNever;
  unhook_writes();
  step_ = Step::idle;
  head_ = kNever;
  deadline_ = kNever;
  probe_delay_ = back_off ? std::min(probe_delay_ * 2, kLongestProbeDelay) : kFirstProbeDelay;
  probe_at_ = clock_.instructions() + probe_delay_;
  sched_.attention_at = std::min(sched_.attention_at, probe_at_);
}

void FastForward::begin_iteration() {
  step_ = Step::measuring;
  start_ = clock_.instructions();
  deadline_ = start_ + kLongestIteration;
  regs_ = read_loop_regs(cpu_.uc());
  disturbed_ = false;
  if (written_in_.empty()) written_in_.assign(PcMemory::kSize, 0);
  written_.clear();
  if (++iteration_ == 0) {  // the stamps wrapped: forget them all
    std::fill(written_in_.begin(), written_in_.end(), 0);
    iteration_ = 1;
  }
  stable_until_ns_ = kNever;
  profile_.snapshot(counts_);
  log_mark_ = logs_.mark();
  if (!write_watch_)
    uc_hook_add(cpu_.uc(), &write_watch_, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(&FastForward::hook_write),
                this, 1, 0);
  sched_.attention_at = std::min(sched_.attention_at, deadline_);
}

// Called from the scheduler's look at an instruction: a probe picks this
// instruction as the candidate head; a candidate past its deadline goes. A
// look that finds nothing to do leaves the iteration under watch as it is;
// what the scheduler does do marks it (note_effect).
void FastForward::probe(uint64_t addr) {
  if (!enabled_) return;
  uint64_t now = clock_.instructions();
  // A loop that was credited and has now been left ends without penalty:
  // the next wait is likely near.
  if (step_ != Step::idle && now >= deadline_) end_search(head_ != skipped_at_head_);
  if (step_ == Step::idle && now >= probe_at_) {
    step_ = Step::armed;
    head_ = addr;
    deadline_ = now + kLongestIteration;
  }
}

// Before each resumption of the run (after an interrupt, a service that
// stopped it, a breakpoint): the watch of an iteration ends there; a loop
// credited before is looked for again where it was.
void FastForward::resume() {
  if (!enabled_) return;
  unhook_writes();
  uint64_t now = clock_.instructions();
  if (skipped_at_head_ != kNever) {
    step_ = Step::armed;
    head_ = skipped_at_head_;
    deadline_ = now + kLongestDetour;
  } else if (step_ != Step::idle) {
    step_ = Step::idle;
    head_ = kNever;
    deadline_ = kNever;
    probe_at_ = std::max(probe_at_, now + probe_delay_);
  }
}

// Execution is back at the candidate head, before the head instruction is
// counted.
void FastForward::at_head() {
  if (step_ == Step::armed) {
    begin_iteration();
    return;
  }
  uint64_t now = clock_.instructions();
  uint64_t length = now - start_;
  bool fixed_point = !disturbed_ && length > 0 && logs_.no_entry_since(log_mark_) &&
                     read_loop_regs(cpu_.uc()) == regs_ && memory_as_before();
  if (!fixed_point) {
    // A loop whose input changed gets one more measurement; then it goes.
    if (skipped_at_head_ != head_ || failures_here_++ >= 1) {
      skipped_at_head_ = kNever;
      end_search(true);
      return;
    }
    begin_iteration();
    return;
  }
  failures_here_ = 0;
  skipped_at_head_ = head_;
  probe_delay_ = kFirstProbeDelay;
  // Whole iterations that end before the next event, and whose reads all
  // happen before the first promise runs out.
  uint64_t horizon = sched_.event_at;
  if (stable_until_ns_ != kNever) {
    uint64_t broken = clock_.instruction_at_ns(stable_until_ns_);
    horizon = std::min(horizon, broken > now + 2 ? broken - 2 : now);
  }
  uint64_t k = horizon > now ? (horizon - now) / length : 0;
  if (k) {
    uint64_t n = k * length;
    cpu_.executed += n;
    clock_.advance(n);
    profile_.credit(k, counts_);
    logs_.credit(k, log_mark_);
    skipped_instructions_ += n;
  }
  begin_iteration();
}

}  // namespace pcsim
