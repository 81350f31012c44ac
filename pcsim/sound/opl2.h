// Yamaha YM3812 (OPL2) as the bus sees it: the address latch, the register
// file, the two timers and the status byte. Sound itself is not synthesised
// here; the recorded writes are rendered afterwards (opl_render.h).
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "../clock.h"
#include "../config.h"

namespace pcsim {

class Opl2 {
 public:
  // The chip runs from a 3.579545 MHz crystal (NTSC colour burst). Its
  // sample clock is master / 72 = 49716 Hz; timer 1 counts every 4 samples
  // (288 clocks, 80.46 us, the "80 us" of the data sheet) and timer 2 every
  // 16 samples (1152 clocks, 321.8 us).
  static constexpr uint64_t kMasterHz = 3'579'545;
  static constexpr uint64_t kTimer1Clocks = 288;
  static constexpr uint64_t kTimer2Clocks = 1152;
  // The chip needs 12 master clocks (3.3 us) after an index write and
  // 84 clocks (23 us) after a data write before it takes the next access.
  static constexpr uint64_t kIndexSettleNs = 3'300;
  static constexpr uint64_t kDataSettleNs = 23'000;

  // The write log keeps the first writes only, so that a program that
  // writes without end cannot exhaust memory: a day of a busy song.
  static constexpr size_t kMaxLoggedWrites = 4'000'000;

  Opl2(const SoundConfig& config, const Clock& clock);

  uint8_t read_status();            // address port read (388h, B+08h)
  void write_index(uint8_t index);  // address port write
  void write_data(uint8_t value);   // data port write (389h, B+09h)

  uint8_t reg(uint8_t index) const { return regs_[index]; }
  const std::vector<OplWrite>& writes() const { return writes_; }
  unsigned timing_violations() const { return timing_violations_; }

 private:
  // One of the two 8-bit up-counters. It increments on every tick of its
  // free-running prescaler (ticks at k * period since power-up); loaded with
  // the preset when started, it overflows on FFh -> 00h, raises its flag and
  // reloads the preset then in force.
  struct Timer {
    uint64_t clocks_per_tick;
    uint8_t preset = 0;
    bool running = false;
    bool masked = false;
    bool flag = false;
    uint64_t next_overflow_tick = 0;  // prescaler tick index
  };

  void update_timers();
  void update_timer(Timer& t, uint64_t now_ns);
  void start_timer(Timer& t, uint64_t now_ns);
  void write_timer_control(uint8_t value);

  const Clock& clock_;
  bool flags_never_set_;
  uint8_t status_low_bits_;

  std::array<uint8_t, 256> regs_{};  // 00h-F5h as written; the rest kept too
  uint8_t index_ = 0;
  Timer timer1_{kTimer1Clocks};
  Timer timer2_{kTimer2Clocks};

  std::vector<OplWrite> writes_;
  uint64_t last_index_ns_ = 0, last_data_ns_ = 0;
  bool any_data_write_ = false, index_since_data_ = false;
  unsigned timing_violations_ = 0;
};

}  // namespace pcsim
