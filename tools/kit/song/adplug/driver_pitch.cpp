// Mirrors the sequencer's pitch_registers(): a table of F-numbers for one
// octave on the chip's 49,716 Hz clock, linear steps between semitones,
// block = octave - 1, the ends folded into block 0 and block 7.
#include "driver_pitch.h"

#include <cmath>
#include <cstdlib>
#include <map>
#include <vector>

namespace kit::adplug {
namespace {

const std::uint16_t kFnumber[13] = {345, 365, 387, 410, 435, 460, 488, 517, 547, 580, 615, 651, 690};

// Inverts driver_pitch_registers by running every pitch through it once, on first use, so that the
// two can't disagree; each list is in ascending order.
const std::map<std::uint16_t, std::vector<int>>& pitches_of_registers() {
  static const std::map<std::uint16_t, std::vector<int>> table = [] {
    std::map<std::uint16_t, std::vector<int>> t;
    for (int p = 0; p <= kMaxPitch; ++p) t[driver_pitch_registers(p)].push_back(p);
    return t;
  }();
  return table;
}

}  // namespace

std::uint16_t driver_pitch_registers(int pitch) {
  if (pitch < 0) pitch = 0;
  if (pitch > kMaxPitch) pitch = kMaxPitch;
  int semitones = pitch >> 7, fraction = pitch & 127;
  int octave = semitones / 12, step = semitones % 12;
  // Pitch 7744 is semitone 60 with fraction 64: 345 + (20 * 64 >> 7) = 355, in block 4. The
  // table's thirteenth entry gives step 11 its upper neighbour.
  int f = kFnumber[step] + (((kFnumber[step + 1] - kFnumber[step]) * fraction) >> 7);
  int block = octave - 1;
  if (block < 0) {
    f >>= 1;
    block = 0;
  }
  // Notes 108 and 120 start in blocks 8 and 9 and both end as F-number 690 in block 7, so one
  // register pair can stand for several pitches.
  for (; block > 7; --block) f <<= 1;
  while (f > 1023) f >>= 1;
  return std::uint16_t((block << 10) | f);
}

std::optional<int> exact_pitch(int fnumber, int block, int near) {
  const auto& table = pitches_of_registers();
  auto it = table.find(std::uint16_t((block << 10) | fnumber));
  if (it == table.end()) return std::nullopt;
  int best = it->second.front();
  for (int p : it->second)
    if (std::abs(p - near) < std::abs(best - near)) best = p;
  return best;
}

int sounding_pitch(int fnumber, int block) {
  // The logarithm below needs a positive F-number, so zero returns the lowest pitch.
  if (fnumber <= 0) return 0;
  double hz = fnumber * 49716.0 / std::ldexp(1.0, 20 - block);
  long p = std::lround((69 + 12 * std::log2(hz / 440)) * 128);
  return int(p < 0 ? 0 : p > kMaxPitch ? kMaxPitch : p);
}

}  // namespace kit::adplug
