// Idle fast-forward: the state of the search for a loop that only polls.
// The procedure is in fast_forward.cpp; pcsim/README.md says how it decides.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

namespace pcsim {

struct LoopSearch {
  enum class Step {
    idle,       // no candidate; the next probe picks one
    armed,      // a candidate head: waiting for execution to come back to it
    measuring,  // one whole iteration under watch, from head to head
  };
  static constexpr uint64_t kNever = ~uint64_t(0);
  static constexpr uint64_t kLongestIteration = 4096;  // instructions
  static constexpr uint64_t kFirstProbeDelay = 64, kLongestProbeDelay = 1 << 16;

  bool enabled = false;
  Step step = Step::idle;
  uint64_t head = kNever;            // linear address of the candidate head
  uint64_t probe_at = 0;             // instruction count of the next probe
  uint64_t deadline = kNever;        // give up the candidate here
  uint64_t probe_delay = kFirstProbeDelay;

  // What one iteration did, from its first head to the next.
  uint64_t start = 0;                // instruction count at the first head
  std::array<uint32_t, 16> regs{};   // registers at the first head
  bool disturbed = false;            // did what cannot repeat
  struct Written { uint32_t addr; uint8_t before; };
  static constexpr size_t kMostBytesWritten = 4096;
  std::vector<Written> written;      // bytes the iteration stored to, as they were before
  std::vector<uint32_t> written_in;  // per byte of memory: the iteration that first wrote it
  uint32_t iteration = 0;
  uint64_t stable_until_ns = kNever; // the earliest promise of the ports it read
  std::vector<uint64_t> func_counts, func_entries;
  std::array<uint64_t, 32> region_counts{};
  size_t port_log_size = 0, service_log_size = 0;
  uint32_t port_log_repeat = 0, service_log_repeat = 0;
  uint64_t port_dropped = 0, service_dropped = 0;

  // The head of the last loop credited: after an interrupt, execution
  // usually comes back to it, so the search resumes there.
  uint64_t skipped_at_head = kNever;
  unsigned failures_here = 0;
  static constexpr uint64_t kLongestDetour = 1 << 14;  // an interrupt handler's instructions

  uint64_t skipped_iterations = 0, skipped_instructions = 0;  // for --stats
};

}  // namespace pcsim
