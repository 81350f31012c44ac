// Idle fast-forward: the search for a loop that only polls, and the credit
// of its iterations. The procedure is in fast_forward.cpp; pcsim/README.md
// says how it decides.
#pragma once
#include <unicorn/unicorn.h>

#include <array>
#include <cstdint>
#include <vector>

#include "clock.h"
#include "cpu_core.h"
#include "devices/port_bus.h"
#include "pc_memory.h"
#include "profile.h"
#include "run_log.h"
#include "scheduler.h"

namespace pcsim {

class FastForward {
 public:
  static constexpr uint64_t kLongestIteration = 4096;  // instructions
  static constexpr uint64_t kFirstProbeDelay = 64, kLongestProbeDelay = 1 << 16;
  static constexpr uint64_t kLongestDetour = 1 << 14;  // an interrupt handler's instructions
  static constexpr size_t kMostBytesWritten = 4096;

  // What it reads (registers, memory, the clock, the schedule) and what it
  // credits (instructions, time, the profile, the logs' repeats).
  FastForward(bool enabled, CpuCore& cpu, PcMemory& mem, const PortBus& bus, Clock& clock, Scheduler& sched,
              Profile& profile, RunLog& logs)
      : enabled_(enabled),
        cpu_(cpu),
        mem_(mem),
        bus_(bus),
        clock_(clock),
        sched_(sched),
        profile_(profile),
        logs_(logs) {}

  // The code hook: execution is at the candidate head (before the head
  // instruction is counted).
  uint64_t head() const { return head_; }
  void at_head();
  // The scheduler's look at the instruction at `addr`.
  void probe(uint64_t addr);
  // Before each resumption of the run.
  void resume();
  // The next instruction count at which probe() has something to do.
  uint64_t next_look() const {
    if (!enabled_) return kNever;
    return step_ == Step::idle ? probe_at_ : deadline_;
  }
  // During an iteration under watch: a port read, which holds as long as
  // its device promises (PortDevice::stable_until_ns), and anything that
  // cannot repeat.
  void note_read(uint16_t port) {
    if (step_ != Step::measuring) return;
    uint64_t promise = bus_.stable_until_ns(port);
    if (promise == 0) disturbed_ = true;
    stable_until_ns_ = std::min(stable_until_ns_, promise);
  }
  void note_effect() {
    if (step_ == Step::measuring) disturbed_ = true;
  }

  uint64_t skipped_instructions() const { return skipped_instructions_; }

 private:
  enum class Step {
    idle,       // no candidate; the next probe picks one
    armed,      // a candidate head: waiting for execution to come back to it
    measuring,  // one whole iteration under watch, from head to head
  };
  static void hook_write(uc_engine* uc, uc_mem_type type, uint64_t addr, int size, int64_t value, void* user);
  void begin_iteration();
  void end_search(bool back_off);
  void unhook_writes();
  bool memory_as_before() const;

  const bool enabled_;
  CpuCore& cpu_;
  PcMemory& mem_;
  const PortBus& bus_;
  Clock& clock_;
  Scheduler& sched_;
  Profile& profile_;
  RunLog& logs_;

  Step step_ = Step::idle;
  uint64_t head_ = kNever;      // linear address of the candidate head
  uint64_t probe_at_ = 0;       // instruction count of the next probe
  uint64_t deadline_ = kNever;  // give up the candidate here
  uint64_t probe_delay_ = kFirstProbeDelay;

  // What one iteration did, from its first head to the next.
  uint64_t start_ = 0;               // instruction count at the first head
  std::array<uint32_t, 16> regs_{};  // registers at the first head
  bool disturbed_ = false;           // did what cannot repeat
  struct Written {
    uint32_t addr;
    uint8_t before;
  };
  std::vector<Written> written_;      // bytes the iteration stored to, as they were before
  std::vector<uint32_t> written_in_;  // per byte of memory: the iteration that first wrote it
  uint32_t iteration_ = 0;
  uint64_t stable_until_ns_ = kNever;  // the earliest promise of the ports it read
  Profile::Counts counts_;
  RunLog::Mark log_mark_;
  uc_hook write_watch_ = 0;

  // The head of the last loop credited: after an interrupt, execution
  // usually comes back to it, so the search resumes there.
  uint64_t skipped_at_head_ = kNever;
  unsigned failures_here_ = 0;

  uint64_t skipped_instructions_ = 0;  // for --stats
};

}  // namespace pcsim
