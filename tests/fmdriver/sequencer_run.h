// Our sequencer on the host, played the way the loader starts a song, its
// writes stamped with the song clock ticks before them.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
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

// The show's song as the build stored it; a fatal failure when it cannot be
// opened (call it through ASSERT_NO_FATAL_FAILURE).
inline void read_stored_song(Bytes& cmf) {
  std::ifstream f(ASSET_DIR "/song.cmf", std::ios::binary);
  ASSERT_TRUE(f) << ASSET_DIR "/song.cmf";
  cmf.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace fmtest
