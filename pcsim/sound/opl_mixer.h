// The YM3812 rendered to 16-bit PCM with headroom.
//
// The MAME fmopl model (AdPlug's) sums its nine channels into one 16-bit
// word and saturates it: an operator at full level swings +-8192, so four of
// them at once already reach full scale, and a dense song is pinned there
// for thousands of samples. So the channels are rendered in groups, each
// through a chip model of its own that sees the global registers (01h-08h,
// BDh) and only its own channels' registers, and the groups are summed in
// 32 bits:
//   channels 0+1, 2+3, 4+5  (two voices: at most four operators, full scale)
//   channels 6+7, 8         (the same, heard while rhythm mode is off)
//   channels 6+7+8          (with BDh's rhythm bits, heard in rhythm mode:
//                            the five drums share these operators, their
//                            phase and the noise)
// Only the rhythm model sees BDh's rhythm bits. In rhythm mode that model
// still saturates when more than four of its operators peak at full level
// at once (the model's snare alone does at full level).
//
// Every model runs all the time; the sum takes channels 6-8 from the one
// the mode selects. The model's drums draw their noise from rand(); each
// mixer swaps in a generator state of its own, seeded when it starts, around
// its updates, so that the same writes give the same drums whatever else
// calls rand() (callers on several threads take turns, opl_render.cpp).
//
// The sum keeps the chip's own scale: DOSBox's mixer plays the chip at that
// level (measured on the stored song: 0.2-0.4 dB apart). Peaks above
// -1 dBFS, which a song with many voices at full level has, go through a
// look-ahead limiter that lowers the gain smoothly over the 2 ms before such
// a peak and raises it back over 100 ms: no sample reaches full scale, no
// peak is flattened, and a song that stays below -1 dBFS passes unchanged.
// The arithmetic runs in a fixed order, so the same writes give the same
// samples however the output is cut into pieces.
#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace pcsim {

class OplMixer {
 public:
  // The output ceiling: -1 dBFS.
  static constexpr int kCeiling = 29204;
  // Samples the output lags the chip (the limiter's look-ahead).
  static constexpr unsigned kLookAhead = 88;

  explicit OplMixer(unsigned rate);
  ~OplMixer();
  OplMixer(const OplMixer&) = delete;
  OplMixer& operator=(const OplMixer&) = delete;

  void write(uint8_t reg, uint8_t value);
  // Runs the chip `n` samples on and appends what leaves the limiter: the
  // first kLookAhead samples after construction come out kLookAhead later.
  void render(size_t n, std::vector<int16_t>& out);

 private:
  struct Chip;
  void limit(int32_t x, std::vector<int16_t>& out);

  std::vector<std::unique_ptr<Chip>> chips_;
  // Look-ahead: the raw sums not yet sent, and the candidates for the
  // smallest gain they need (index, gain), in rising order of gain.
  std::deque<int32_t> pending_;
  std::deque<std::pair<uint64_t, double>> needs_;
  // The last kLookAhead holds and their sum.
  double holds_[kLookAhead];
  double holds_sum_ = kLookAhead;
  double hold_ = 1.0;
  uint64_t index_ = 0;
  bool rhythm_ = false;
  double gain_ = 1.0;
  double release_;
  std::vector<int16_t> group_;
  std::vector<int32_t> sum_;
  char noise_state_[128];  // random()'s state for the model's noise: 128 bytes, the kind srand() seeds
};

}  // namespace pcsim
