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

constexpr int kGroups = 4;
constexpr int kGroupOfChannel[9] = {0, 0, 1, 1, 2, 2, 3, 3, 3};
constexpr int kRhythmGroup = 3;
constexpr int kEveryGroup = -1;
constexpr uint8_t kRhythm = 0xBD, kRhythmBits = 0x3F;  // rhythm mode and the five drum keys

// The group whose chip takes `reg`. The global registers and the unused
// ones (which the chip ignores) go to every group.
int group_of(uint8_t reg) {
  const uint8_t row = reg & 0xE0;
  if (row == 0x20 || row == 0x40 || row == 0x60 || row == 0x80 || row == 0xE0) {
    // Operator registers: 22 slots in three rows of eight, two unused per row.
    const unsigned slot = reg & 0x1F;
    if (slot >= 0x16 || (slot & 7) >= 6) return kEveryGroup;
    return kGroupOfChannel[(slot >> 3) * 3 + (slot & 7) % 3];
  }
  const uint8_t high = reg & 0xF0;
  if ((high == 0xA0 || high == 0xB0 || high == 0xC0) && (reg & 0x0F) < 9)
    return kGroupOfChannel[reg & 0x0F];
  return kEveryGroup;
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
  // The model's rhythm mode takes its noise from the C library's rand(), one
  // value a sample: the same seed at every start gives the same drums.
  std::srand(1);
  for (int g = 0; g < kGroups; ++g) chips_.push_back(std::make_unique<Chip>(rate));
}

OplMixer::~OplMixer() = default;

void OplMixer::write(uint8_t reg, uint8_t value) {
  const int g = group_of(reg);
  for (int i = 0; i < kGroups; ++i) {
    if (g != kEveryGroup && g != i) continue;
    // BDh's depth bits (7-6) hold for every channel; its rhythm bits only
    // for the rhythm group, so that no other model draws noise.
    const uint8_t v = reg == kRhythm && i != kRhythmGroup ? value & ~kRhythmBits : value;
    OPLWrite(chips_[size_t(i)]->opl, 0, reg);
    OPLWrite(chips_[size_t(i)]->opl, 1, v);
  }
}

void OplMixer::render(size_t n, std::vector<int16_t>& out) {
  group_.resize(n);
  sum_.assign(n, 0);
  for (auto& chip : chips_) {
    YM3812UpdateOne(chip->opl, group_.data(), int(n));
    for (size_t i = 0; i < n; ++i) sum_[i] += group_[i];
  }
  for (int32_t x : sum_) limit(x, out);
}

// The gain a sample gets is the smallest of the ramps that lead down, at
// 1/kLookAhead a sample, to the gain each sample of the look-ahead needs to
// stay at the ceiling; from there it rises at most `release_` a sample.
// ramp_ holds, for the samples ahead, (index, needed gain + index /
// kLookAhead) in rising order of the second: the front is the smallest ramp.
void OplMixer::limit(int32_t x, std::vector<int16_t>& out) {
  constexpr double slope = 1.0 / kLookAhead;
  const double magnitude = std::abs(double(x));
  const double needed = magnitude > kCeiling ? kCeiling / magnitude : 1.0;
  const double ramp = needed + slope * double(index_);
  while (!ramp_.empty() && ramp_.back().second >= ramp) ramp_.pop_back();
  ramp_.emplace_back(index_, ramp);
  pending_.push_back(x);
  ++index_;
  if (index_ <= kLookAhead) return;

  const uint64_t at = index_ - 1 - kLookAhead;
  while (ramp_.front().first < at) ramp_.pop_front();
  const double target = ramp_.front().second - slope * double(at);
  gain_ = std::min(target, gain_ + release_);
  const double y = double(pending_.front()) * gain_;
  pending_.pop_front();
  out.push_back(int16_t(std::clamp(std::lround(y), -long(kCeiling), long(kCeiling))));
}

}  // namespace pcsim
