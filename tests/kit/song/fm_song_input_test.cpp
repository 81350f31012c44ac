// Songs in the FM musician's own formats: our fixture songs load in AdPlug
// and key the notes we wrote; transcribed to CMF and played by the host
// build of our sequencer, every key-on finds the chip as AdPlug's playing of
// the source left it, within a song tick, and frame by frame the same
// pitches sound.
#include <gtest/gtest.h>

#include "../../tools/subprocess.h"
#include "common/tool_io.h"
#include "fm_song_fixtures.h"
#include "fm_tracker_fixtures.h"
#include "host_player.h"
#include "opl_key_states.h"
#include "song/adplug/adplug_record.h"
#include "song/song_cmf.h"
#include "song/song_input.h"
#include "song_fixtures.h"

namespace {

using opl_states::KeyOn;
using opl_states::LogWrite;

constexpr double kSeconds = 60;

struct Song {
  const char* name;
  fm_songs::Stream (*stream)();
  std::size_t key_ons;  // the notes and drum hits it writes
};
const Song kPlain = {"plain", fm_songs::plain_song, 16};
const Song kEffects = {"effects", fm_songs::effects_song, 9};

std::vector<LogWrite> source_log(const kit::adplug::Recording& r) {
  std::vector<LogWrite> log;
  for (const auto& w : r.writes) log.push_back({w.tick, w.reg, w.value});
  return log;
}

// Our sequencer's writes; the events of song tick T play on its tick T + 1.
std::vector<LogWrite> converted_log(const kit::Bytes& cmf, std::uint64_t ticks) {
  std::vector<LogWrite> log;
  for (const auto& w : fmtest::play_with_sequencer(cmf, ticks + 2).writes) log.push_back({w.time, w.reg, w.value});
  return log;
}

struct Played {
  kit::adplug::Recording source;
  kit::Bytes cmf;
  std::vector<LogWrite> ours;
  std::uint64_t until;  // the first 60 s, in song ticks
};

Played play_both(const std::string& path) {
  Played p;
  p.source = kit::adplug::record(path, kit::adplug::kSongSeconds);  // as the reader plays it
  kit::Warnings w;
  p.cmf = kit::read_song(path, {}, w);
  p.until = std::uint64_t(kSeconds * p.source.ticks_per_second);
  p.ours = converted_log(p.cmf, std::min(p.until, p.source.end_tick));
  return p;
}

// The notes the stream keys on up to `ms` (each a B0h write with the key bit).
std::size_t key_ons_written(const fm_songs::Stream& s, std::uint32_t ms) {
  std::size_t n = 0;
  for (const auto& w : s) n += w.ms <= ms && w.reg >= 0xB0 && w.reg <= 0xB8 && (w.value & 0x20);
  return n;
}

int raw_write_events(const kit::Bytes& cmf) {
  return kit::cmf::read_music(cmf, std::size_t(cmf[kit::cmf::at_music] | cmf[kit::cmf::at_music + 1] << 8))
      .sysex_events;
}

std::string listing(const std::vector<KeyOn>& k) {
  std::string s;
  for (std::size_t i = 0; i < k.size() && i < 6; ++i) s += "\n  " + opl_states::describe(k[i]);
  return s;
}

// Every key-on of the source finds our chip in the state AdPlug's left.
void expect_every_key_on_matched(const std::vector<KeyOn>& want, const std::vector<KeyOn>& got) {
  auto missing = opl_states::unmatched(want, got);
  EXPECT_TRUE(missing.empty()) << missing.size() << " key-ons without their state:" << listing(missing)
                               << "\nours:" << listing(got);
}

// At every song tick up to the source's end (where the song restarts) the
// same pitches sound.
void expect_same_pitches_every_tick(const Played& p) {
  std::vector<std::uint64_t> ticks;
  for (std::uint64_t t = 0; t < p.source.end_tick; ++t) ticks.push_back(t);
  auto want_pitch = opl_states::sounding(source_log(p.source), ticks);
  auto got_pitch = opl_states::sounding(p.ours, ticks, 1);
  int differ = 0;
  std::uint64_t first = 0;
  for (std::size_t i = 0; i < ticks.size(); ++i)
    if (want_pitch[i] != got_pitch[i] && !differ++) first = ticks[i];
  EXPECT_EQ(differ, 0) << "of " << ticks.size() << " ticks, the first at tick " << first;
}

TEST(FmSongFixtures, LoadInAdPlugAndKeyTheirNotes) {
  tooltest::ScratchDir dir;
  for (const Song& song : {kPlain, kEffects})
    for (const auto& f : fm_songs::kFormats) {
      SCOPED_TRACE(std::string(song.name) + "." + f.name);
      std::string path = dir.write(std::string(song.name) + "." + f.name, f.encode(song.stream()));
      auto rec = kit::adplug::record(path, kSeconds);
      EXPECT_EQ(rec.format.rfind(f.adplug, 0), 0u) << rec.format;
      EXPECT_EQ(opl_states::key_ons(source_log(rec), rec.end_tick).size(), song.key_ons);
    }
}

// The plain song repeated for 65 s: the first 60 s are compared.
TEST(FmSongToCmf, EveryKeyOnFindsTheChipAsAdPlugLeftIt) {
  tooltest::ScratchDir dir;
  for (const auto& f : fm_songs::kFormats) {
    SCOPED_TRACE(f.name);
    Played p = play_both(dir.write(std::string("minute.") + f.name, f.encode(fm_songs::minute_song())));
    auto want = opl_states::key_ons(source_log(p.source), p.until);
    auto got = opl_states::key_ons(p.ours, p.until, 1);
    ASSERT_EQ(want.size(), key_ons_written(fm_songs::minute_song(), std::uint32_t(kSeconds * 1000)));
    EXPECT_EQ(got.size(), want.size());
    EXPECT_EQ(raw_write_events(p.cmf), 0) << "notes, patches and velocities say all of it";
    expect_every_key_on_matched(want, got);
  }
}

// Every 20 ms the set of (F-number, block) of the keyed voices.
TEST(FmSongToCmf, SoundsTheSamePitchesFrameByFrame) {
  tooltest::ScratchDir dir;
  for (const auto& f : fm_songs::kFormats) {
    SCOPED_TRACE(f.name);
    Played p = play_both(dir.write(std::string("plain.") + f.name, f.encode(kPlain.stream())));
    std::vector<std::uint64_t> frames;
    for (std::uint64_t ms = 0; ms * p.source.ticks_per_second < p.source.end_tick * 1000; ms += 20)
      frames.push_back(ms * std::uint64_t(p.source.ticks_per_second) / 1000);
    auto want = opl_states::sounding(source_log(p.source), frames);
    auto got = opl_states::sounding(p.ours, frames, 1);
    int differ = 0, with_notes = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
      differ += want[i] != got[i];
      with_notes += !want[i].empty();
    }
    EXPECT_GT(with_notes, 50);
    EXPECT_EQ(differ, 0) << "of " << frames.size() << " frames";
  }
}

}  // namespace

namespace {

// Slides, a vibrato, a slide past the wheel's reach, a fading held note, a
// pitch below the driver's table, rhythm mode: bends and raw chip writes.
TEST(FmSongToCmf, EffectsKeepTheChipAsAdPlugLeftIt) {
  tooltest::ScratchDir dir;
  for (const auto& f : fm_songs::kFormats) {
    SCOPED_TRACE(f.name);
    Played p = play_both(dir.write(std::string("effects.") + f.name, f.encode(kEffects.stream())));
    auto want = opl_states::key_ons(source_log(p.source), p.until);
    auto got = opl_states::key_ons(p.ours, p.until, 1);
    ASSERT_EQ(want.size(), kEffects.key_ons);
    EXPECT_GT(raw_write_events(p.cmf), 0);
    expect_every_key_on_matched(want, got);
    expect_same_pitches_every_tick(p);
  }
}

}  // namespace

namespace {

// Tracker songs: AdPlug's own players (note tables, instrument loads, its
// tempo) write what the transcription reads.
TEST(FmSongToCmf, TrackerSongsKeyTheirNotesOnAdPlugsChipState) {
  struct Case {
    const char* file;
    fm_trackers::Bytes (*make)();
    const char* adplug;
  } cases[] = {{"tune.hsc", fm_trackers::hsc, "HSC Adlib Composer"},
               {"tune.rad", fm_trackers::rad, "Reality ADlib Tracker"}};
  tooltest::ScratchDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    Played p = play_both(dir.write(c.file, c.make()));
    EXPECT_EQ(p.source.format.rfind(c.adplug, 0), 0u) << p.source.format;
    auto want = opl_states::key_ons(source_log(p.source), p.until);
    auto got = opl_states::key_ons(p.ours, p.until, 1);
    ASSERT_EQ(want.size(), std::size_t(fm_trackers::kNotes));
    EXPECT_EQ(got.size(), want.size());
    expect_every_key_on_matched(want, got);
    expect_same_pitches_every_tick(p);
  }
}

}  // namespace

namespace {

// A song that never sets 01h's bit 5: its waveform registers are not heard
// (every slot a sine), while our driver always enables them.
TEST(FmSongToCmf, WaveformsWithoutTheirEnableBitStaySines) {
  fm_songs::Stream s = fm_songs::plain_song();
  s.erase(s.begin());  // 01h = 20h
  ASSERT_NE(fm_songs::kOrgan.wave[0], 0);
  tooltest::ScratchDir dir;
  Played p = play_both(dir.write("sine.dro", fm_songs::dro(s)));
  auto want = opl_states::key_ons(source_log(p.source), p.until);
  auto got = opl_states::key_ons(p.ours, p.until, 1);
  ASSERT_EQ(want.size(), kPlain.key_ons);
  expect_every_key_on_matched(want, got);
}

}  // namespace

namespace {

// The loader plays the song again and again; the raw writes name the OPL
// channels the driver gave the notes, so every play must choose them as the
// first did: each play's key-ons and sounding pitches are the first play's.
TEST(FmSongToCmf, EveryPlayOfTheSongSoundsAsTheFirst) {
  tooltest::ScratchDir dir;
  kit::Warnings w;
  kit::Bytes cmf = kit::read_song(dir.write("effects.dro", fm_songs::dro(fm_songs::effects_song())), {}, w);
  ASSERT_GT(raw_write_events(cmf), 0);
  fmdriver::HostPlayer player(cmf);
  std::vector<std::uint64_t> starts = player.run_like_loader(4000);
  ASSERT_GE(starts.size(), 4u);
  std::vector<LogWrite> log;
  for (const auto& x : player.writes()) log.push_back({x.tick, x.reg, x.value});
  std::uint64_t length = starts[1] - starts[0];
  auto play = [&](std::size_t n) {
    std::vector<LogWrite> part;
    for (const auto& x : log)
      if (x.tick > starts[n]) part.push_back({x.tick - starts[n], x.reg, x.value});
    return part;
  };
  // Each play after the first begins with the chip as the one before left
  // it: the first play's writes are read over the state the chip test and
  // reset left, the others over the previous play's end.
  std::vector<std::uint64_t> ticks;
  for (std::uint64_t t = 1; t < length; ++t) ticks.push_back(t);
  auto first_keys = opl_states::key_ons(play(0), length - 1);
  auto first_pitch = opl_states::sounding(play(0), ticks);
  for (std::size_t n = 1; n + 1 < starts.size(); ++n) {
    SCOPED_TRACE("play " + std::to_string(n + 1));
    ASSERT_EQ(starts[n + 1] - starts[n], length);
    auto keys = opl_states::key_ons(play(n), length - 1);
    EXPECT_EQ(keys.size(), first_keys.size());
    EXPECT_TRUE(opl_states::unmatched(first_keys, keys, 0).empty());
    EXPECT_TRUE(opl_states::sounding(play(n), ticks) == first_pitch)
        << "a voice sounds where the first play had none";
  }
}

}  // namespace
