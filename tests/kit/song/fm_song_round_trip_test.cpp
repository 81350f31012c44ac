// The round trip: the build's loader plays our stored song on the emulated
// PC; its OPL log, captured as a DOSBox DRO, is read back by the kit like any
// musician's capture; our sequencer playing the result keys the notes the
// emulated PC keyed, on the same chip state, within a song tick.
#include <gtest/gtest.h>

#include <set>

#include "../../loader/loader_harness.h"
#include "../../tools/subprocess.h"
#include "fm_song_fixtures.h"
#include "opl_key_states.h"
#include "song/adplug/adplug_record.h"
#include "song/song_input.h"
#include "song_fixtures.h"

namespace {

constexpr std::uint64_t kPlayUs = 20'000'000;  // of the song, from the wait for a key

// The emulated PC's chip writes from the first to the last, in milliseconds.
// The driver's reset writes every register; those the song never sets to
// anything but 0 stay out (a chip starts at 0), so the codemap fits.
fm_songs::Stream capture() {
  auto config = loader_test::music_config(loader_test::AdapterFamily::vesa, kPlayUs);
  config.cpu_mhz = 10;  // the song clock is the PIT's; only the draw is slower
  auto m = loader_test::boot(config);
  EXPECT_EQ(m->run_until("fade_out"), pcsim::StopReason::breakpoint) << m->fault_description();
  const auto& log = m->opl_writes();
  std::set<int> set;
  for (const auto& w : log)
    if (w.value) set.insert(w.reg);
  fm_songs::Stream s;
  for (const auto& w : log)
    if (set.count(w.reg) && !(w.reg >= 2 && w.reg <= 4))  // the timers: the chip test's
      s.push_back({std::uint32_t((w.time_ns - log.front().time_ns) / 1'000'000), w.reg, w.value});
  return s;
}

TEST(FmSongRoundTrip, TheStoredSongCapturedAsDroPlaysItsKeyOnsAgain) {
  fm_songs::Stream s = capture();
  ASSERT_GT(s.size(), 100u);
  tooltest::ScratchDir dir;
  std::string path = dir.write("loader.dro", fm_songs::dro(s));

  auto rec = kit::adplug::record(path, kit::adplug::kSongSeconds);
  std::vector<opl_states::LogWrite> captured, source;
  for (const auto& w : s)
    captured.push_back({std::uint64_t(w.ms) * std::uint64_t(rec.ticks_per_second) / 1000, w.reg, w.value});
  for (const auto& w : rec.writes) source.push_back({w.tick, w.reg, w.value});
  auto pc = opl_states::key_ons(captured, rec.end_tick);
  auto want = opl_states::key_ons(source, rec.end_tick);
  ASSERT_GT(pc.size(), 20u);
  EXPECT_EQ(want.size(), pc.size()) << "AdPlug does not play the capture as the PC played it";
  EXPECT_TRUE(opl_states::unmatched(pc, want).empty());

  kit::Warnings warnings;
  kit::Bytes cmf = kit::read_song(path, {}, warnings);
  std::vector<opl_states::LogWrite> ours;
  for (const auto& w : fmtest::play_with_sequencer(cmf, rec.end_tick + 2).writes)
    ours.push_back({w.time, w.reg, w.value});
  auto got = opl_states::key_ons(ours, rec.end_tick, 1);
  EXPECT_EQ(got.size(), pc.size());
  auto missing = opl_states::unmatched(pc, got);
  EXPECT_TRUE(missing.empty()) << missing.size() << " of " << pc.size() << " key-ons without their state, first "
                               << (missing.empty() ? "" : opl_states::describe(missing[0]));
}

}  // namespace
