// The converter's events written as a CMF 1.1 file.
#pragma once

#include <string>
#include <vector>

#include "assets.h"
#include "cmf_events.h"
#include "song_bank.h"

namespace kit::midi {

struct CmfContents {
  std::string title;  // shown as printable ASCII, at most 64 characters
  double bpm;         // for the header's ticks per quarter and tempo, which players only show
  int ticks_per_second;
  const std::vector<bank::Patch>& records;
  std::uint64_t end;  // the tick of the end of track
};

// Sorts `events` (before()) and leaves out the removed ones. Throws
// tools::Failure "name: ..." for a gap longer than a CMF delta holds.
Bytes write_cmf(const CmfContents& contents, std::vector<OutEvent>& events, const std::string& name);

}  // namespace kit::midi
