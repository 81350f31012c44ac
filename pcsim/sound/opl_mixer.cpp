#include "opl_mixer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

extern "C" {
#include <adplug/fmopl.h>
}

namespace pcsim {

namespace {

// The YM3812's master clock on the AdLib and Sound Blaster cards.
constexpr int kOplClock = 3'579'545;

// Chip models: 0-3 for channels 0+1, 2+3, 4+5, 6+7; 4 for channel 8; 5 for
// channels 6-8 together with BDh's rhythm bits.
constexpr int kChips = 6;
constexpr int kRhythmChip = 5;
using ChipMask = unsigned;
constexpr ChipMask kEveryChip = (1u << kChips) - 1;
// clang-format off
constexpr ChipMask kChipsOfChannel[9] = {1u << 0, 1u << 0, 1u << 1, 1u << 1, 1u << 2, 1u << 2,
                                         1u << 3 | 1u << kRhythmChip, 1u << 3 | 1u << kRhythmChip,
                                         1u << 4 | 1u << kRhythmChip};
// clang-format on
constexpr ChipMask kMelodicChips = kEveryChip & ~(1u << kRhythmChip);
constexpr ChipMask kOwnChips678 = 1u << 3 | 1u << 4;
constexpr uint8_t kRhythm = 0xBD, kRhythmBits = 0x3F;  // rhythm mode and the five drum keys
constexpr uint8_t kRhythmMode = 0x20;

// The chip models that take `reg`. The global registers and the unused ones
// (which the chip ignores) go to every model.
ChipMask chips_of(uint8_t reg) {
  const uint8_t row = reg & 0xE0;
  if (row == 0x20 || row == 0x40 || row == 0x60 || row == 0x80 || row == 0xE0) {
    // Operator registers: 22 slots in three rows of eight, two unused per row.
    const unsigned slot = reg & 0x1F;
    if (slot >= 0x16 || (slot & 7) >= 6) return kEveryChip;
    return kChipsOfChannel[(slot >> 3) * 3 + (slot & 7) % 3];
  }
  const uint8_t high = reg & 0xF0;
  if ((high == 0xA0 || high == 0xB0 || high == 0xC0) && (reg & 0x0F) < 9) return kChipsOfChannel[reg & 0x0F];
  return kEveryChip;
}

}  // namespace

// CEmuopl's own chip model, driven directly: CEmuopl halves its mono output
// (it averages in a second chip, idle here), so it loses a bit and runs at
// half the speed.
struct OplMixer::Chip {
  explicit Chip(unsigned rate) : opl(OPLCreate(OPL_TYPE_YM3812, kOplClock, int(rate))) {
    if (!opl) throw std::bad_alloc();
    OPLResetChip(opl);
  }
  ~Chip() { OPLDestroy(opl); }
  Chip(const Chip&) = delete;
  Chip& operator=(const Chip&) = delete;
  FM_OPL* opl;
};

OplMixer::OplMixer(unsigned rate) : release_(1.0 / (0.1 * rate)) {
  std::fill(std::begin(holds_), std::end(holds_), 1.0);
  // The model's rhythm mode takes its noise from the C library's rand(), one
  // value a sample. The mixer keeps a generator state of its own, seeded the
  // same at every start and swapped in around every update, so that its
  // drums do not depend on who else calls rand(), on this thread or another
  // (glibc's rand() draws from random()'s state).
  char* before = initstate(1, noise_state_, sizeof noise_state_);
  setstate(before);
  for (int i = 0; i < kChips; ++i) chips_.push_back(std::make_unique<Chip>(rate));
}

OplMixer::~OplMixer() = default;

void OplMixer::write(uint8_t reg, uint8_t value) {
  const ChipMask to = chips_of(reg);
  if (reg == kRhythm) rhythm_ = value & kRhythmMode;
  for (int i = 0; i < kChips; ++i) {
    if (!(to & 1u << i)) continue;
    // BDh's depth bits (7-6) hold for every channel; its rhythm bits only
    // for the rhythm model, so that no other draws noise.
    const uint8_t v = reg == kRhythm && i != kRhythmChip ? value & ~kRhythmBits : value;
    OPLWrite(chips_[size_t(i)]->opl, 0, reg);
    OPLWrite(chips_[size_t(i)]->opl, 1, v);
  }
}

// Every model runs all the time, so that each holds the state the real chip
// would when the mode changes; the sum takes channels 6-8 from the rhythm
// model in rhythm mode and from their own models otherwise.
void OplMixer::render(size_t n, std::vector<int16_t>& out) {
  const ChipMask heard = rhythm_ ? kEveryChip & ~kOwnChips678 : kMelodicChips;
  group_.resize(n);
  sum_.assign(n, 0);
  char* before = setstate(noise_state_);
  for (int c = 0; c < kChips; ++c) {
    YM3812UpdateOne(chips_[size_t(c)]->opl, group_.data(), int(n));
    if (!(heard & 1u << c)) continue;
    for (size_t i = 0; i < n; ++i) sum_[i] += group_[i];
  }
  setstate(before);
  for (int32_t x : sum_) limit(x, out);
}

// The gain a sample gets is the mean of the last kLookAhead holds, each hold
// the smallest gain that the kLookAhead + 1 samples from it on need to stay
// at the ceiling (a hold rises at most `release_` a sample). Every hold in
// the mean covers the sample itself, so the mean is at most its own need;
// the mean makes the gain fall smoothly over the look-ahead instead of
// following the wave, which would flatten its peaks as a clipper does.
void OplMixer::limit(int32_t x, std::vector<int16_t>& out) {
  const double magnitude = std::abs(double(x));
  const double needed = magnitude > kCeiling ? kCeiling / magnitude : 1.0;
  while (!needs_.empty() && needs_.back().second >= needed) needs_.pop_back();
  needs_.emplace_back(index_, needed);
  pending_.push_back(x);
  ++index_;
  if (index_ <= kLookAhead) return;

  const uint64_t at = index_ - 1 - kLookAhead;
  while (needs_.front().first < at) needs_.pop_front();
  hold_ = std::min(needs_.front().second, hold_ + release_);
  holds_sum_ += hold_ - holds_[at % kLookAhead];
  holds_[at % kLookAhead] = hold_;
  const double y = double(pending_.front()) * (holds_sum_ / kLookAhead);
  pending_.pop_front();
  // The clamp only acts in the first kLookAhead samples, whose holds before
  // the start count as 1.
  out.push_back(int16_t(std::clamp(std::lround(y), -long(kCeiling), long(kCeiling))));
}

}  // namespace pcsim
