// The song's instrument table, built note by note: a patch that differs from
// one already in the table only by a level the driver's velocity curve can
// add is that instrument played softer.
#pragma once

#include <utility>
#include <vector>

#include "opl_score.h"
#include "song/song_cmf.h"

namespace kit::adplug {

class InstrumentSet {
 public:
  static constexpr int kMax = cmf::max_instruments;

  // The program and velocity that play `patch` on the source's `voice`.
  // Past kMax patches: the closest one, at full velocity.
  std::pair<int, int> choose(const Patch& patch, int voice);
  // One more record as it is: its program, or -1 when the table is full.
  int add(const Patch& patch);
  const std::vector<Patch>& patches() const { return patches_; }
  bool overflowed() const { return overflowed_; }

 private:
  std::vector<Patch> patches_;
  bool overflowed_ = false;
};

}  // namespace kit::adplug
