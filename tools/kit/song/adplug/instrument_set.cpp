// The driver adds a velocity's attenuation to the carrier's total level (and
// the modulator's in additive mode); a single-slot drum takes it on the
// modulator's bytes. Sixteen attenuations are possible, one per eight
// velocities; 127 adds none.
#include "instrument_set.h"

#include "driver_model.h"

namespace kit::adplug {
namespace {

// Which record bytes the velocity reaches for this voice and patch.
std::vector<int> level_bytes(const Patch& p, int voice) {
  if (is_drum(voice) && voice != 9) return {2};
  if (p[10] & 1) return {2, 3};
  return {3};
}

}  // namespace

std::pair<int, int> InstrumentSet::choose(const Patch& patch, int voice) {
  std::vector<int> levels = level_bytes(patch, voice);
  for (int n = 0; n < int(patches_.size()); ++n) {
    const Patch& have = patches_[n];
    bool same = true;
    for (int i = 0; i < 11 && same; ++i) {
      bool level = false;
      for (int l : levels) level |= l == i;
      if (!level) same = have[i] == patch[i];
    }
    if (!same) continue;
    for (int v = 127; v > 0; v -= 8) {
      bool fits = true;
      for (int l : levels) fits &= attenuated(have[l], velocity_attenuation(v)) == patch[l];
      if (fits) return {n, v};
    }
  }
  if (int(patches_.size()) < kMax) {
    patches_.push_back(patch);
    return {int(patches_.size()) - 1, 127};
  }
  overflowed_ = true;
  int best = 0, best_same = -1;
  for (int n = 0; n < int(patches_.size()); ++n) {
    int same = 0;
    for (int i = 0; i < 11; ++i) same += patches_[n][i] == patch[i];
    if (same > best_same) best = n, best_same = same;
  }
  return {best, 127};
}

int InstrumentSet::add(const Patch& patch) {
  if (int(patches_.size()) >= kMax) return -1;
  patches_.push_back(patch);
  return int(patches_.size()) - 1;
}

}  // namespace kit::adplug
