// A loader made by the kit from an FM song file, run on the emulated PC:
// the shipped driver, raw chip writes and all, keys every note of the source
// on the chip state AdPlug's playing of it left, within a song tick, and
// frame by frame the same pitches sound.
#include <gtest/gtest.h>

#include <cmath>

#include "../../loader/loader_harness.h"
#include "../../tools/subprocess.h"
#include "../loader_fixture.h"
#include "fm_song_fixtures.h"
#include "opl_key_states.h"
#include "song/adplug/adplug_record.h"
#include "song/song_input.h"

namespace kittest {
namespace {

TEST(FmSongLoader, TheEmulatedPcKeysTheSourcesNotesOnItsChipState) {
  tooltest::ScratchDir dir;
  struct Song {
    const char* name;
    fm_songs::Stream (*stream)();
  };
  for (const Song& song : {Song{"plain.dro", fm_songs::plain_song}, Song{"effects.dro", fm_songs::effects_song}}) {
    const std::string name = song.name;
    auto stream = song.stream;
    SCOPED_TRACE(name);
    std::string path = dir.write(name, fm_songs::dro(stream()));
    auto rec = kit::adplug::record(path, kit::adplug::kSongSeconds);
    std::vector<opl_states::LogWrite> source;
    for (const auto& w : rec.writes) source.push_back({w.tick, w.reg, w.value});
    auto want = opl_states::key_ons(source, rec.end_tick);
    ASSERT_FALSE(want.empty());

    kit::Warnings warnings;
    dir.write("KIT.EXE",
              kit::write_loader_image(linked_template(), pattern_assets(kit::read_song(path, {}, warnings))));
    // Both songs end before the Esc.
    auto config = loader_test::music_config(loader_test::AdapterFamily::vesa, 2'500'000);
    pcsim::Machine m(config);
    m.load(dir.path("KIT.EXE"), LOADER_TEMPLATE_ELF);
    ASSERT_EQ(m.run_until("fade_out"), pcsim::StopReason::breakpoint) << m.fault_description();

    // Song ticks from the PC's clock: the PIT runs at 1193180 / divisor Hz
    // and the first key-on falls on the source's first key-on tick.
    double hz = 1193180.0 / (1193180 / rec.ticks_per_second);
    const auto& log = m.opl_writes();
    std::vector<opl_states::LogWrite> raw;
    for (const auto& w : log) raw.push_back({w.time_ns, w.reg, w.value});
    auto first = opl_states::key_ons(raw, ~0ull / 2);
    ASSERT_FALSE(first.empty());
    double origin_ns = double(first.front().tick) - double(want.front().tick) * 1e9 / hz;
    std::vector<opl_states::LogWrite> pc;
    for (const auto& w : log) {
      double t = std::round((double(w.time_ns) - origin_ns) * hz / 1e9);
      pc.push_back({std::uint64_t(std::max(0.0, t)), w.reg, w.value});
    }
    auto got = opl_states::key_ons(pc, rec.end_tick);
    EXPECT_EQ(got.size(), want.size());
    auto missing = opl_states::unmatched(want, got);
    EXPECT_TRUE(missing.empty()) << missing.size() << " of " << want.size()
                                 << " key-ons without their state, first "
                                 << (missing.empty() ? "" : opl_states::describe(missing[0]));

    // Every 20 ms of the song the same (F-number, block) sound on both.
    std::vector<std::uint64_t> frames;
    for (std::uint64_t ms = 0; ms * std::uint64_t(rec.ticks_per_second) < rec.end_tick * 1000; ms += 20)
      frames.push_back(ms * std::uint64_t(rec.ticks_per_second) / 1000);
    auto want_pitch = opl_states::sounding(source, frames), got_pitch = opl_states::sounding(pc, frames);
    int differ = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) differ += want_pitch[i] != got_pitch[i];
    EXPECT_EQ(differ, 0) << "of " << frames.size() << " frames";
  }
}

}  // namespace
}  // namespace kittest
