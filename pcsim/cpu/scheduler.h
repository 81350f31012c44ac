// The scheduler's state: the run's limits, the keys waiting to be typed,
// and the next instruction count at which the code hook must step off its
// fast path (attention_at) and at which something falls due (event_at).
// The steps that consult the devices are the machine's (scheduler.cpp).
#pragma once
#include <algorithm>
#include <cstdint>
#include <vector>

#include "clock.h"
#include "config.h"
#include "cpu_core.h"
#include "devices/keyboard_controller.h"
#include "devices/pit.h"

namespace pcsim {

class Scheduler {
 public:
  static constexpr uint64_t kKeyGapNs = 1'000'000;  // scan-code bytes at most one a millisecond

  Scheduler(const Clock& clock, double cpu_mhz, uint64_t max_instructions, uint64_t max_emulated_ms);

  uint64_t attention_at = 0;  // the next instruction count the scheduler looks at
  uint64_t event_at = 0;      // the next one at which something falls due
  void look_now() { attention_at = 0; }

  // The instruction limit, the emulated time's limit, a pause asked for.
  Stop limit_reached(uint64_t executed) const;
  void pause_at(uint64_t ns) { pause_ns_ = ns; }
  void no_pause() { pause_ns_ = kNever; }
  // The earlier of the time limit and the pause.
  uint64_t end_ns() const { return std::min(time_limit_ns_, pause_ns_); }

  // Scan-code bytes from `at_ns` on, after the key's own delay.
  void queue_key(const KeyEvent& k, uint64_t at_ns);
  // When the next byte can go to the keyboard controller, or kNever.
  uint64_t next_key_ns(const KeyboardController& kbc) const;
  bool key_due(const KeyboardController& kbc, uint64_t now) const;
  uint8_t take_key();

  // Sets event_at and attention_at from what falls due next (kNever: nothing).
  void schedule(bool irq_blocked, uint64_t executed, uint64_t next_irq0_ns, uint64_t next_key_ns,
                uint64_t next_frame_ns, uint64_t fast_forward_look);

 private:
  struct QueuedKey {
    uint64_t not_before_ns, seq;
    uint8_t byte;
  };
  uint64_t instr_at_ns(uint64_t ns) const;

  const Clock& clock_;
  uint64_t instruction_limit_;  // the configuration's, or what its emulated time takes
  uint64_t time_limit_ns_;
  uint64_t pause_ns_ = kNever;  // run_until_time's
  std::vector<QueuedKey> key_queue_;
  uint64_t key_seq_ = 0;
};

}  // namespace pcsim
