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
#include "machine_impl.h"

namespace pcsim {

namespace {
constexpr int kLoopRegs[] = {UC_X86_REG_EAX, UC_X86_REG_EBX, UC_X86_REG_ECX, UC_X86_REG_EDX,
                             UC_X86_REG_ESI, UC_X86_REG_EDI, UC_X86_REG_EBP, UC_X86_REG_ESP,
                             UC_X86_REG_EFLAGS, UC_X86_REG_EIP, UC_X86_REG_CS, UC_X86_REG_DS,
                             UC_X86_REG_ES, UC_X86_REG_SS, UC_X86_REG_FS, UC_X86_REG_GS};
static_assert(std::size(kLoopRegs) == std::tuple_size_v<decltype(LoopSearch::regs)>);

std::array<uint32_t, 16> read_loop_regs(uc_engine* uc) {
  std::array<uint32_t, 16> v{};
  void* ptrs[16];
  for (size_t i = 0; i < v.size(); ++i) ptrs[i] = &v[i];
  uc_reg_read_batch(uc, const_cast<int*>(kLoopRegs), ptrs, int(v.size()));
  for (size_t i = 10; i < v.size(); ++i) v[i] &= 0xFFFF;  // selectors
  return v;
}
}  // namespace

// Each byte's value before the iteration first wrote it, so that the end of
// the iteration can tell whether memory came back to what it was.
void Machine::Impl::hook_loop_write(uc_engine*, uc_mem_type, uint64_t addr, int size, int64_t, void* user) {
  Impl* m = static_cast<Impl*>(user);
  LoopSearch& s = m->ff;
  for (int i = 0; i < size; ++i) {
    uint64_t a = addr + i;
    if (a >= kMemSize || s.written.size() >= LoopSearch::kMostBytesWritten) {
      s.disturbed = true;
      return;
    }
    if (s.written_in[a] == s.iteration) continue;
    s.written_in[a] = s.iteration;
    s.written.push_back({uint32_t(a), m->mem[a]});
  }
}

bool Machine::Impl::ff_memory_as_before() const {
  for (const auto& w : ff.written)
    if (mem[w.addr] != w.before) return false;
  return true;
}

void Machine::Impl::ff_end_search(bool back_off) {
  LoopSearch& s = ff;
  if (s.head == s.skipped_at_head) s.skipped_at_head = LoopSearch::kNever;
  if (write_watch) {
    uc_hook_del(uc, write_watch);
    write_watch = 0;
  }
  s.step = LoopSearch::Step::idle;
  s.head = LoopSearch::kNever;
  s.deadline = LoopSearch::kNever;
  s.probe_delay = back_off ? std::min(s.probe_delay * 2, LoopSearch::kLongestProbeDelay) : LoopSearch::kFirstProbeDelay;
  s.probe_at = clock.instructions() + s.probe_delay;
  attention_at = std::min(attention_at, s.probe_at);
}

void Machine::Impl::ff_begin_iteration() {
  LoopSearch& s = ff;
  s.step = LoopSearch::Step::measuring;
  s.start = clock.instructions();
  s.deadline = s.start + LoopSearch::kLongestIteration;
  s.regs = read_loop_regs(uc);
  s.disturbed = false;
  if (s.written_in.empty()) s.written_in.assign(kMemSize, 0);
  s.written.clear();
  if (++s.iteration == 0) {  // the stamps wrapped: forget them all
    std::fill(s.written_in.begin(), s.written_in.end(), 0);
    s.iteration = 1;
  }
  s.stable_until_ns = LoopSearch::kNever;
  s.func_counts = func_counts;
  s.func_entries = func_entries;
  s.region_counts = region_counts;
  s.port_log_size = port_log.size();
  s.service_log_size = service_log.size();
  s.port_log_repeat = port_log.empty() ? 0 : port_log.back().repeat;
  s.service_log_repeat = service_log.empty() ? 0 : service_log.back().repeat;
  s.port_dropped = port_log_dropped;
  s.service_dropped = service_log_dropped;
  if (!write_watch)
    uc_hook_add(uc, &write_watch, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(&Impl::hook_loop_write), this, 1, 0);
  attention_at = std::min(attention_at, s.deadline);
}

// Called from the scheduler's look at an instruction: a probe picks this
// instruction as the candidate head; a candidate past its deadline goes. A
// look that finds nothing to do leaves the iteration under watch as it is;
// what the scheduler does do marks it (ff_note_effect).
void Machine::Impl::ff_probe(uint64_t addr) {
  LoopSearch& s = ff;
  if (!s.enabled) return;
  uint64_t now = clock.instructions();
  // A loop that was credited and has now been left ends without penalty:
  // the next wait is likely near.
  if (s.step != LoopSearch::Step::idle && now >= s.deadline) ff_end_search(s.head != s.skipped_at_head);
  if (s.step == LoopSearch::Step::idle && now >= s.probe_at) {
    s.step = LoopSearch::Step::armed;
    s.head = addr;
    s.deadline = now + LoopSearch::kLongestIteration;
  }
}

// Before each resumption of the run (after an interrupt, a service that
// stopped it, a breakpoint): the watch of an iteration ends there; a loop
// credited before is looked for again where it was.
void Machine::Impl::ff_resume() {
  LoopSearch& s = ff;
  if (!s.enabled) return;
  if (write_watch) {
    uc_hook_del(uc, write_watch);
    write_watch = 0;
  }
  uint64_t now = clock.instructions();
  if (s.skipped_at_head != LoopSearch::kNever) {
    s.step = LoopSearch::Step::armed;
    s.head = s.skipped_at_head;
    s.deadline = now + LoopSearch::kLongestDetour;
  } else if (s.step != LoopSearch::Step::idle) {
    s.step = LoopSearch::Step::idle;
    s.head = LoopSearch::kNever;
    s.deadline = LoopSearch::kNever;
    s.probe_at = std::max(s.probe_at, now + s.probe_delay);
  }
}

uint64_t Machine::Impl::ff_next_look() const {
  if (!ff.enabled) return LoopSearch::kNever;
  return ff.step == LoopSearch::Step::idle ? ff.probe_at : ff.deadline;
}

// Execution is back at the candidate head, before the head instruction is
// counted.
void Machine::Impl::ff_at_head() {
  LoopSearch& s = ff;
  if (s.step == LoopSearch::Step::armed) {
    ff_begin_iteration();
    return;
  }
  uint64_t now = clock.instructions();
  uint64_t length = now - s.start;
  bool fixed_point = !s.disturbed && length > 0 && port_log.size() == s.port_log_size &&
                     service_log.size() == s.service_log_size && read_loop_regs(uc) == s.regs &&
                     ff_memory_as_before();
  if (!fixed_point) {
    // A loop whose input changed gets one more measurement; then it goes.
    if (s.skipped_at_head != s.head || s.failures_here++ >= 1) {
      s.skipped_at_head = LoopSearch::kNever;
      ff_end_search(true);
      return;
    }
    ff_begin_iteration();
    return;
  }
  s.failures_here = 0;
  s.skipped_at_head = s.head;
  s.probe_delay = LoopSearch::kFirstProbeDelay;
  // Whole iterations that end before the next event, and whose reads all
  // happen before the first promise runs out.
  uint64_t horizon = event_at;
  if (s.stable_until_ns != LoopSearch::kNever) {
    uint64_t broken = clock.instruction_at_ns(s.stable_until_ns);
    horizon = std::min(horizon, broken > now + 2 ? broken - 2 : now);
  }
  uint64_t k = horizon > now ? (horizon - now) / length : 0;
  if (k) {
    uint64_t n = k * length;
    executed += n;
    clock.advance(n);
    for (size_t f = 0; f < func_counts.size(); ++f) {
      func_counts[f] += k * (func_counts[f] - s.func_counts[f]);
      func_entries[f] += k * (func_entries[f] - s.func_entries[f]);
    }
    for (size_t r = 0; r < region_counts.size(); ++r) region_counts[r] += k * (region_counts[r] - s.region_counts[r]);
    if (!port_log.empty()) port_log.back().repeat += uint32_t(k * (port_log.back().repeat - s.port_log_repeat));
    if (!service_log.empty())
      service_log.back().repeat += uint32_t(k * (service_log.back().repeat - s.service_log_repeat));
    port_log_dropped += k * (port_log_dropped - s.port_dropped);
    service_log_dropped += k * (service_log_dropped - s.service_dropped);
    s.skipped_iterations += k;
    s.skipped_instructions += n;
  }
  ff_begin_iteration();
}

void Machine::Impl::ff_note_read(uint16_t port) {
  LoopSearch& s = ff;
  if (s.step != LoopSearch::Step::measuring) return;
  PortDevice* d = port_map[port];
  uint64_t promise = d ? d->stable_until_ns(port) : LoopSearch::kNever;
  if (promise == 0) s.disturbed = true;
  s.stable_until_ns = std::min(s.stable_until_ns, promise);
}

void Machine::Impl::ff_note_effect() {
  if (ff.step == LoopSearch::Step::measuring) ff.disturbed = true;
}

}  // namespace pcsim
