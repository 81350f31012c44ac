// Our sequencer on the host, played the way the loader starts a song, its
// writes stamped with the song clock ticks before them.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "../../pcsim/sound/opl_notes.h"
#include "cmf_builder.h"
#include "host_player.h"

namespace fmtest {

// The driver plays the events of song tick T in the (T+1)-th timer tick after
// the start, AdPlug at T: HostPlayer stamps those writes T+1.
constexpr uint64_t kOursLag = 1;

struct SequencerRun {
  std::vector<pcsim::TimedOplWrite> writes;
  uint64_t end_tick = 0;  // ticks run when the status byte fell to 0
  bool ended = false;     // false: still playing at the limit
};

// `prepare` may fill the memory image before the song starts.
inline SequencerRun play_with_sequencer(const Bytes& cmf, uint64_t max_ticks = 1'000'000,
                                        uint16_t segment = 0x5000, uint16_t offset = 4,
                                        const std::function<void(fmdriver::HostPlayer&)>& prepare = {}) {
  fmdriver::HostPlayer player(cmf, segment, offset);
  if (prepare) prepare(player);
  player.init();
  player.play();
  while (player.status() != 0 && player.ticks() < max_ticks) player.tick();
  SequencerRun run;
  for (const auto& w : player.writes()) run.writes.push_back({w.tick, w.reg, w.value});
  run.ended = player.status() == 0;
  run.end_tick = player.ticks();
  return run;
}

}  // namespace fmtest
