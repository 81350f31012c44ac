// AdPlug 2.3.3's CMF player as a second opinion: it plays a CMF file from
// memory and records every register write with the song tick it fell on.
//
// AdPlug calls back at event times rather than at a fixed rate: after each
// update() the next call is tps / getrefresh() ticks on. Times are kept in
// whole ticks (rounded per step), the first event plays at tick 0, and the
// song ends at the update() that returns false.
#pragma once
#include <cstdint>
#include <vector>

#include "../../pcsim/sound/opl_notes.h"
#include "cmf_builder.h"

namespace fmtest {

// AdPlug computes F-numbers for a 50 kHz chip; its writes decode to the notes
// it meant at this clock.
constexpr double kAdplugClockHz = 50000.0;

struct OracleRun {
  std::vector<pcsim::TimedOplWrite> writes;  // load and rewind writes at tick 0
  uint64_t end_tick = 0;                     // the tick of the update() that ended the song
  bool ended = false;                        // false: still playing at the limit
};

// Throws std::runtime_error when AdPlug refuses the file.
OracleRun play_with_adplug(const Bytes& cmf, uint64_t max_ticks = 1'000'000);

}  // namespace fmtest
