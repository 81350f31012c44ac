// kit::read_song: CMF files checked as they are, MIDI files converted (times,
// pitches, drums, programs from our bank or a person's SBI), our notation,
// and every refusal. The converted songs are played by our own sequencer
// and decoded into notes, so what is checked is what the loader will sound.
#include "song_fixtures.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "common/tool_io.h"
#include "song/midi_to_cmf.h"
#include "song/song_bank.h"
#include "song/song_cmf.h"
#include "song/song_compile.h"
#include "song/song_input.h"

using namespace song_fixtures;
using kit::SongOptions;
using kit::Warnings;
using pcsim::OplDrum;
using pcsim::OplNote;

namespace {

constexpr int tps = 96;

unsigned word(const Bytes& f, std::size_t at) { return f[at] | (f[at + 1] << 8); }

bool any_contains(const Warnings& w, const std::string& text) {
  for (const auto& line : w)
    if (line.find(text) != std::string::npos) return true;
  return false;
}

// A note the MIDI file plays: start and end in seconds, the key, and the
// drum it must come out as.
struct Expected {
  double start, end;
  int key;  // melodic: the pitch; drums: the pitch the drum's channel plays
  OplDrum drum = OplDrum::none;
};

// Every expected note is played once, at its time within half a tick (the
// song's ticks are rounded from absolute time and start one tick after the
// set-up; the sequencer plays song tick T on timer tick T + 1), at its exact
// pitch, as the drum it should be.
void expect_notes(const std::vector<OplNote>& played, const std::vector<Expected>& expected) {
  ASSERT_EQ(played.size(), expected.size());
  std::vector<bool> used(played.size());
  for (const Expected& e : expected) {
    double start = 2 + e.start * tps, end = 2 + e.end * tps;
    bool found = false;
    for (std::size_t i = 0; i < played.size() && !found; ++i) {
      const OplNote& n = played[i];
      if (used[i] || n.drum != e.drum || std::fabs(double(n.start) - start) > 0.5 + 1e-9) continue;
      SCOPED_TRACE(describe(n));
      EXPECT_NEAR(n.pitch, e.key, 0.03);  // the F-number's 10 bits: a few cents
      ASSERT_TRUE(n.end.has_value());
      EXPECT_LE(std::fabs(double(*n.end) - end), 0.5 + 1e-9);
      used[i] = found = true;
    }
    EXPECT_TRUE(found) << "no " << pcsim::drum_name(e.drum) << " note " << e.key << " at " << start;
  }
}

Bytes converted(const tooltest::ScratchDir& s, const Bytes& midi, Warnings& w, const SongOptions& options = {}) {
  return kit::read_song(s.write("song.mid", midi), options, w);
}

// ---------------------------------------------------------------- MIDI

TEST(SongFromMidi, FormatOneWithTempoChangeDrumsAndAClashingChannel) {
  // 480 ticks a quarter at 100 BPM (0.6 s a quarter) until tick 1920 (2.4 s),
  // then 200 BPM (0.15 s an eighth of 240 ticks). Times that are not whole
  // ticks at 96 Hz show that rounding is of absolute time.
  Track conductor;
  conductor.name(0, "Lake at Dusk").tempo(0, 600000).tempo(1920, 300000).end();
  Track melody;  // channel 0, strings
  melody.program(0, 0, 48)
      .on(0, 0, 60)
      .off(480, 0, 60)
      .on(0, 0, 64)
      .off(480, 0, 64, true)
      .on(960, 0, 67)
      .off(240, 0, 67)
      .on(0, 0, 72)
      .off(240, 0, 72)
      .end();
  Track drums;  // General MIDI channel 10
  drums.on(0, 9, 36)
      .off(60, 9, 36)
      .on(420, 9, 38)
      .off(60, 9, 38)
      .on(420, 9, 42)
      .off(60, 9, 42)
      .on(900, 9, 45)
      .off(60, 9, 45)
      .on(180, 9, 49)
      .off(60, 9, 49)
      .end();
  Track high;  // channel 12 (1-based) is a drum in rhythm mode: it must move
  high.program(0, 11, 0).on(240, 11, 57).off(240, 11, 57).end();

  tooltest::ScratchDir s;
  Warnings w;
  Bytes f = converted(s, smf(1, 480, {conductor, melody, drums, high}), w);
  EXPECT_TRUE(w.empty()) << w.front();

  EXPECT_EQ(word(f, 4), 0x0101u);
  EXPECT_EQ(word(f, kit::cmf::at_ticks_per_second), unsigned(tps));
  EXPECT_EQ(word(f, kit::cmf::at_ticks_per_quarter), 58u);  // 96 x 60 / 100, rounded
  EXPECT_EQ(word(f, kit::cmf::at_tempo), 100u);
  EXPECT_STREQ(reinterpret_cast<const char*>(&f[word(f, kit::cmf::at_title)]), "Lake at Dusk");
  // Channel 0, the moved channel (the lowest free one) and the drums used:
  // bass drum 11, snare 12, tom 13, cymbal 14, hi-hat 15.
  Bytes in_use(f.begin() + kit::cmf::at_channels_in_use, f.begin() + kit::cmf::at_channels_in_use + 16);
  EXPECT_EQ(in_use, (Bytes{1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1}));
  // Strings, piano, then the drums in order of first use.
  ASSERT_EQ(f[kit::cmf::at_instrument_count], 7);
  const auto& bank = kit::bank::general_midi();
  std::size_t records = word(f, kit::cmf::at_instruments);
  EXPECT_TRUE(std::equal(bank.programs[48].patch.begin(), bank.programs[48].patch.end(),
                         f.begin() + std::ptrdiff_t(records)));
  // Set-up at tick 0 (rhythm mode first), the first note one tick later.
  std::size_t music = word(f, kit::cmf::at_music);
  EXPECT_EQ(Bytes(f.begin() + std::ptrdiff_t(music), f.begin() + std::ptrdiff_t(music) + 4),
            (Bytes{0x00, 0xBB, 0x67, 0x01}));
  EXPECT_EQ(Bytes(f.end() - 3, f.end()), (Bytes{0xFF, 0x2F, 0x00}));

  expect_notes(play(f), {{0.0, 0.6, 60},
                         {0.6, 1.2, 64},
                         {2.4, 2.55, 67},
                         {2.55, 2.7, 72},  // the melody
                         {0.3, 0.6, 57},   // moved, still melodic
                         {0.0, 0.075, 36, OplDrum::bass_drum},
                         {0.6, 0.675, 55, OplDrum::snare},
                         {1.2, 1.275, 55, OplDrum::hi_hat},
                         {2.4, 2.4375, 45, OplDrum::tom_tom},  // the tom keeps its key
                         {2.55, 2.5875, 72, OplDrum::cymbal}});
}

TEST(SongFromMidi, FormatZeroWithRunningStatusSysexAndBend) {
  // Running status through note ons and offs on one channel; a sysex and a
  // meta event in between cancel it, so the next event states its status.
  Track t(true);
  t.program(0, 2, 24)
      .on(0, 2, 48)
      .on(0, 2, 55)
      .off(96, 2, 48)
      .off(0, 2, 55)
      .sysex(0, {0x7E, 0x7F, 0x09, 0x01, 0xF7})
      .on(0, 2, 50)
      .off(96, 2, 50)
      .meta(0, 0x01, {'h', 'i'})
      .on(0, 2, 52)
      .bend(48, 2, 8192 + 4096)
      .off(48, 2, 52)
      .end(96);
  Bytes midi = smf(0, 96, {t});
  tooltest::ScratchDir s;
  Warnings w;
  Bytes f = converted(s, midi, w);
  EXPECT_TRUE(w.empty());
  auto notes = play(f);
  expect_notes(notes, {{0, 0.5, 48}, {0, 0.5, 55}, {0.5, 1.0, 50}, {1.0, 1.5, 52}});
  // Half-way through the last note the wheel bends it up a semitone (a
  // quarter of the wheel is one of its two semitones).
  ASSERT_EQ(notes.back().bends.size(), 1u);
  EXPECT_NEAR(notes.back().bends[0].pitch, 53, 0.03);
  EXPECT_EQ(notes.back().bends[0].time, 2u + 120);
  // The song lasts to the track's end, 0.5 s after the last note off.
  EXPECT_EQ(kit::cmf::read_music(f, word(f, kit::cmf::at_music)).end_tick, 1u + 192);
}

// The controller events of a CMF music block, in order: channel, number, value.
std::vector<std::array<int, 3>> controllers_in(const Bytes& f) {
  std::vector<std::array<int, 3>> out;
  std::size_t i = word(f, kit::cmf::at_music);
  int status = 0;
  auto vlq = [&] {
    std::uint32_t v = 0;
    while (i < f.size() && (f[i] & 0x80)) v = v << 7 | (f[i++] & 0x7F);
    return i < f.size() ? v << 7 | f[i++] : v;
  };
  while (i < f.size()) {
    vlq();
    if (i >= f.size()) break;
    if (f[i] & 0x80) status = f[i++];
    if (status == 0xFF) {
      if (i >= f.size() || f[i++] == 0x2F) break;
      i += vlq();
      status = 0;
      continue;
    }
    int kind = status >> 4;
    int d1 = f[i++], d2 = (kind == 0xC || kind == 0xD) ? 0 : f[i++];
    if (kind == 0xB) out.push_back({status & 15, d1, d2});
  }
  return out;
}

// Carrier total levels (40h+) written for OPL channel `voice` from `from`
// to `to` (timer ticks), bits 0-5.
std::vector<int> carrier_levels(const Bytes& f, std::uint8_t voice, std::uint64_t from, std::uint64_t to) {
  static const std::uint8_t carrier[9] = {0x03, 0x04, 0x05, 0x0B, 0x0C, 0x0D, 0x13, 0x14, 0x15};
  std::vector<int> levels;
  for (const auto& w : fmtest::play_with_sequencer(f, 2000).writes)
    if (w.reg == 0x40 + carrier[voice] && w.time >= from && w.time <= to) levels.push_back(w.value & 0x3F);
  return levels;
}

// Volume (7), expression (11), the bend range (RPN 0) and reset all
// controllers (121) reach the driver as controllers, which it applies to
// sounding notes too; the sustain pedal is carried out here, in the note
// offs, so that the voice plan sees how long notes sound.
TEST(SongFromMidi, VolumeExpressionBendRangeAndResetGoToTheDriver) {
  using Controls = std::vector<std::array<int, 3>>;
  struct Case {
    const char* what;
    Track track;
    Controls in_cmf;  // the song's controllers, in order
  };
  Track volume, expression, range, reset, pedal;
  volume.program(0, 0, 0).on(0, 0, 60).control(96, 0, 7, 40).off(96, 0, 60).end();
  expression.program(0, 0, 0).control(0, 0, 7, 127).on(0, 0, 60).control(96, 0, 11, 40).off(96, 0, 60).end();
  range.program(0, 0, 0)
      .control(0, 0, 101, 0)
      .control(0, 0, 100, 0)
      .control(0, 0, 6, 12)
      .on(0, 0, 60)
      .bend(96, 0, 8192 + 4096)
      .off(96, 0, 60)
      .end();
  reset.program(0, 0, 0)
      .control(0, 0, 11, 40)
      .on(0, 0, 60)
      .bend(0, 0, 8192 + 4096)
      .control(96, 0, 121, 0)
      .off(96, 0, 60)
      .end();
  pedal.program(0, 0, 0).control(0, 0, 64, 127).on(0, 0, 60).off(48, 0, 60).control(144, 0, 64, 0).end();
  const Case cases[] = {
      // General MIDI's volume of 100 comes with the first note.
      {"volume on a sounding note", volume, {{0, 7, 100}, {0, 7, 40}}},
      {"expression on a sounding note", expression, {{0, 11, 40}}},
      // The range goes before the first bend that needs it.
      {"a bend range of 12", range, {{0, 7, 100}, {0, 101, 0}, {0, 100, 0}, {0, 6, 12}}},
      {"reset all controllers", reset, {{0, 7, 100}, {0, 11, 40}, {0, 121, 0}}},
      {"sustain pedal", pedal, {{0, 7, 100}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tooltest::ScratchDir s;
    Warnings w;
    Bytes f = converted(s, smf(0, 96, {c.track}), w);
    EXPECT_TRUE(w.empty()) << w.front();
    EXPECT_EQ(controllers_in(f), c.in_cmf);
  }

  tooltest::ScratchDir s;
  Warnings w;
  auto song = [&](const Track& t) { return converted(s, smf(0, 96, {t}), w); };
  // The note sounds from timer tick 2 to 98; the change comes at 50: its
  // carrier is written again, 18 steps quieter (volume 100 to 40 on the
  // velocity's curve, 5 and 23 steps), then 23 for expression 40 at full
  // volume.
  Bytes v = song(volume);
  auto vn = play(v);
  ASSERT_EQ(vn.size(), 1u);
  auto levels = carrier_levels(v, vn[0].channel, 3, 97);
  ASSERT_EQ(levels.size(), 1u);
  EXPECT_EQ(levels[0], vn[0].attenuation + 18);
  Bytes e = song(expression);
  auto en = play(e);
  ASSERT_EQ(en.size(), 1u);
  levels = carrier_levels(e, en[0].channel, 3, 97);
  ASSERT_EQ(levels.size(), 1u);
  EXPECT_EQ(levels[0], en[0].attenuation + 23);
  // Half the wheel's way up is 6 of the range's 12 semitones (no longer cut
  // at the driver's default 2).
  auto rn = play(song(range));
  ASSERT_EQ(rn.size(), 1u);
  ASSERT_EQ(rn[0].bends.size(), 1u);
  EXPECT_NEAR(rn[0].bends[0].pitch, 66, 0.03);
  // Reset: the note bent a semitone from its start, the wheel back to the
  // centre at tick 50, and expression full.
  Bytes r = song(reset);
  auto resetn = play(r);
  ASSERT_EQ(resetn.size(), 1u);
  EXPECT_NEAR(resetn[0].pitch, 61, 0.03);
  ASSERT_EQ(resetn[0].bends.size(), 1u);
  EXPECT_NEAR(resetn[0].bends[0].pitch, 60, 0.03);
  EXPECT_EQ(resetn[0].bends[0].time, 2u + 48);
  levels = carrier_levels(r, resetn[0].channel, 3, 97);
  ASSERT_EQ(levels.size(), 1u);
  EXPECT_EQ(levels[0], resetn[0].attenuation - 23);
  // The pedal: the note off at 0.25 s is held to pedal up at 1 s.
  expect_notes(play(song(pedal)), {{0, 1.0, 60}});
  EXPECT_TRUE(w.empty()) << w.front();
}

TEST(SongFromMidi, SmpteDivisionAndAFinerClock) {
  // 25 frames of 40 ticks: a millisecond a tick, whatever the tempo says.
  Track t;
  t.tempo(0, 1000000).on(0, 1, 62).off(500, 1, 62).on(0, 1, 65).off(755, 1, 65).end();
  tooltest::ScratchDir s;
  Warnings w;
  SongOptions options;
  options.ticks_per_second = 1000;
  Bytes f = converted(s, smf(0, 0xE728, {t}), w, options);
  EXPECT_EQ(word(f, kit::cmf::at_ticks_per_second), 1000u);
  EXPECT_EQ(word(f, kit::cmf::at_tempo), 120u);  // no beat in SMPTE time: the CMF default
  auto notes = play(f);
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0].start, 2u);
  EXPECT_EQ(*notes[0].end, 2u + 500);
  EXPECT_EQ(notes[1].start, 2u + 500);
  EXPECT_EQ(*notes[1].end, 2u + 1255);
  EXPECT_NEAR(notes[1].pitch, 65, 0.03);
}

TEST(SongFromMidi, EveryProgramTakesItsPatchFromOurBank) {
  // One note on each of several programs, one after another on two channels.
  const int programs[] = {0, 19, 33, 40, 56, 73, 81, 127};
  Track t;
  int i = 0;
  for (int p : programs) {
    int c = i++ % 2;
    t.program(0, c, p).on(0, c, 60 + i).off(48, c, 60 + i);
  }
  t.end();
  tooltest::ScratchDir s;
  Warnings w;
  Bytes f = converted(s, smf(0, 96, {t}), w);
  const auto& bank = kit::bank::general_midi();
  ASSERT_EQ(f[kit::cmf::at_instrument_count], std::size(programs));
  std::size_t records = word(f, kit::cmf::at_instruments);
  for (std::size_t r = 0; r < std::size(programs); ++r) {
    SCOPED_TRACE(bank.programs[std::size_t(programs[r])].name);
    const auto& patch = bank.programs[std::size_t(programs[r])].patch;
    EXPECT_TRUE(std::equal(patch.begin(), patch.end(), f.begin() + std::ptrdiff_t(records + 16 * r)));
  }
  // Each note sounds with its program's patch on its voice: the carrier's
  // 20h and the channel's C0h as the bank has them.
  fmdriver::HostPlayer player(f);
  player.init();
  player.play();
  pcsim::OplNoteDecoder decoder;
  std::size_t seen = 0, checked = 0;
  for (int tick = 0; tick < 2000 && player.status() != 0; ++tick) {
    player.tick();
    for (; seen < player.writes().size(); ++seen)
      decoder.write(player.writes()[seen].tick, player.writes()[seen].reg, player.writes()[seen].value);
    for (const OplNote& n : decoder.notes())
      if (n.start == player.ticks() && checked < std::size(programs)) {
        const auto& patch = bank.programs[std::size_t(programs[checked])].patch;
        static const std::uint8_t carrier[9] = {0x03, 0x04, 0x05, 0x0B, 0x0C, 0x0D, 0x13, 0x14, 0x15};
        EXPECT_EQ(decoder.reg(std::uint8_t(0x20 + carrier[n.channel])), patch[1]) << checked;
        EXPECT_EQ(decoder.reg(std::uint8_t(0xC0 + n.channel)), patch[10]) << checked;
        EXPECT_NEAR(n.pitch, 61 + int(checked), 0.03);
        ++checked;
      }
  }
  EXPECT_EQ(checked, std::size(programs));
}

TEST(SongFromMidi, OwnSbiPatchReplacesTheBanks) {
  std::vector<std::uint8_t> regs{0x31, 0x21, 0x15, 0x07, 0xD3, 0xA2, 0x25, 0x36, 0x01, 0x02, 0x0B};
  tooltest::ScratchDir s;
  SongOptions options;
  options.instruments[5] = s.write("mine.sbi", sbi(regs));
  Track t;
  t.program(0, 0, 5).on(0, 0, 60).off(96, 0, 60).program(0, 0, 6).on(0, 0, 62).off(96, 0, 62).end();
  Warnings w;
  Bytes f = converted(s, smf(0, 96, {t}), w, options);
  std::size_t records = word(f, kit::cmf::at_instruments);
  EXPECT_EQ(Bytes(f.begin() + std::ptrdiff_t(records), f.begin() + std::ptrdiff_t(records + 11)),
            Bytes(regs.begin(), regs.end()));
  const auto& harpsichord = kit::bank::general_midi().programs[6].patch;  // untouched programs stay ours
  EXPECT_TRUE(std::equal(harpsichord.begin(), harpsichord.end(), f.begin() + std::ptrdiff_t(records + 16)));
  EXPECT_EQ(play(f).size(), 2u);

  struct Case {
    const char* what;
    Bytes file;
    const char* problem;
  } cases[] = {
      // clang-format off
      {"signature", [&] { Bytes b = sbi(regs); b[3] = 0; return b; }(), "not an SBI instrument"},
      {"cut short", [&] { Bytes b = sbi(regs); b.resize(40); return b; }(), "47 to 52 bytes"},
      {"too long", [&] { Bytes b = sbi(regs); b.resize(80); return b; }(), "47 to 52 bytes"},
      {"waveform", [&] { Bytes b = sbi(regs); b[36 + 8] = 4; return b; }(), "waveform"},
      // clang-format on
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SongOptions bad;
    bad.instruments[5] = s.write("bad.sbi", c.file);
    std::string why = failure_of(s.write("song.mid", smf(0, 96, {t})), bad);
    EXPECT_EQ(why.rfind(bad.instruments[5] + ": ", 0), 0u) << why;
    EXPECT_NE(why.find(c.problem), std::string::npos) << why;
  }
}

TEST(SongFromMidi, DrumKeysGoToTheirOplDrums) {
  using kit::bank::Drum;
  // clang-format off
  struct Case {
    int key, drum;
  } cases[] = {{35, Drum::bass_drum}, {36, Drum::bass_drum}, {38, Drum::snare},   {40, Drum::snare},
               {37, Drum::snare},     {42, Drum::hi_hat},    {44, Drum::hi_hat},  {46, Drum::hi_hat},
               {49, Drum::cymbal},    {51, Drum::cymbal},    {52, Drum::cymbal},  {55, Drum::cymbal},
               {57, Drum::cymbal},    {59, Drum::cymbal},    {41, Drum::tom_tom}, {50, Drum::tom_tom},
               {71, -1},              {27, -1},              {88, -1}};
  // clang-format on
  for (const Case& c : cases) EXPECT_EQ(kit::midi::map_drum_key(c.key).drum, c.drum) << c.key;
  // The toms of the kit rise with their keys.
  int last = 0;
  for (int key : {41, 43, 45, 47, 48, 50}) {
    EXPECT_GT(kit::midi::map_drum_key(key).note, last) << key;
    last = kit::midi::map_drum_key(key).note;
  }
  // A key no drum fits is dropped with a warning that names it.
  Track t;
  t.on(0, 9, 71).off(10, 9, 71).on(0, 9, 71).off(10, 9, 71).on(0, 9, 36).off(10, 9, 36).end();
  tooltest::ScratchDir s;
  Warnings w;
  Bytes f = converted(s, smf(0, 96, {t}), w);
  EXPECT_TRUE(any_contains(w, "dropped: 71 (2x)"));
  auto notes = play(f);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].drum, OplDrum::bass_drum);
}

TEST(SongFromMidi, MoreNotesThanVoicesAreThinnedBeforeTheDriverSeesThem) {
  // A chord of `notes` on three channels after half a second of one note:
  // what does not fit is dropped by the converter, so the driver never
  // steals a voice (no polyphony warning from the song's check).
  struct Case {
    int notes;
    bool drums;
    const char* warning;  // empty: none
  } cases[] = {
      {9, false, ""},
      {10, false, "1 of 11 melodic notes dropped and 0 shortened to fit the chip's 9 voices;"},
      {6, true, ""},
      {7, true, "1 of 8 melodic notes dropped and 0 shortened to fit the chip's 6 voices beside the drums"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.notes);
    Track t;
    t.on(0, 0, 40).off(96, 0, 40);  // half a second of a single note first
    for (int n = 0; n < c.notes; ++n) t.on(0, n % 3, 50 + n);
    if (c.drums) t.on(0, 9, 36);
    for (int n = 0; n < c.notes; ++n) t.off(n == 0 ? 96 : 0, n % 3, 50 + n);
    t.end();
    tooltest::ScratchDir s;
    Warnings w;
    Bytes f = converted(s, smf(0, 96, {t}), w);
    if (*c.warning) {
      ASSERT_EQ(w.size(), 1u);
      EXPECT_NE(w[0].find(c.warning), std::string::npos) << w[0];
    } else {
      EXPECT_TRUE(w.empty()) << w.front();
    }
    int melodic = 0;
    for (const OplNote& n : play(f)) melodic += !n.is_drum();
    EXPECT_EQ(melodic, 1 + std::min(c.notes, c.drums ? 6 : 9));
  }
}

TEST(SongFromMidi, RefusesBrokenFilesAndOptions) {
  Track good;
  good.on(0, 0, 60).off(96, 0, 60).end();
  auto with = [&](auto change) {
    Bytes b = smf(1, 96, {good});
    change(b);
    return b;
  };
  Track no_status;
  no_status.raw({0x00, 0x3C, 0x40}).end();
  Track long_number;
  long_number.raw({0x81, 0x82, 0x83, 0x84, 0x05, 0x90, 0x3C, 0x40}).end();
  Track system;
  system.raw({0x00, 0xF4}).end();
  Track short_tempo;
  short_tempo.meta(0, 0x51, {0x07, 0xA1}).end();
  Track data_status;
  data_status.raw({0x00, 0x90, 0x3C, 0x90}).end();
  struct Case {
    const char* what;
    Bytes file;
    const char* problem;
  } cases[] = {
      {"format 2", with([](Bytes& b) { b[9] = 2; }), "format 2"},
      {"no tracks", with([](Bytes& b) { b[11] = 0; }), "lists no tracks"},
      {"zero division", with([](Bytes& b) { b[12] = 0, b[13] = 0; }), "division of 0"},
      {"SMPTE rate", with([](Bytes& b) { b[12] = 0xE9; }), "SMPTE division of 23 frames"},
      {"track past the end", with([](Bytes& b) { b[21] = 0x40; }), "track 1 runs past the end"},
      {"header length", with([](Bytes& b) { b[7] = 4; }), "MIDI header of 4 bytes"},
      {"cut mid-event", with([](Bytes& b) {
         b.resize(b.size() - 5);
         b[21] = std::uint8_t(b[21] - 5);
       }),
       "runs past the end of its track"},
      {"data without status", smf(0, 96, {no_status}), "with no status byte before it"},
      {"five-byte number", smf(0, 96, {long_number}), "longer than four bytes"},
      {"system status", smf(0, 96, {system}), "F4h has no place"},
      {"tempo length", smf(0, 96, {short_tempo}), "tempo event of 2 bytes"},
      {"status as data", smf(0, 96, {data_status}), "where a data byte"},
  };
  tooltest::ScratchDir s;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = s.write("bad.mid", c.file);
    std::string why = failure_of(path);
    EXPECT_EQ(why.rfind(path + ": ", 0), 0u) << why;
    EXPECT_NE(why.find(c.problem), std::string::npos) << why;
  }

  std::string path = s.write("good.mid", smf(0, 96, {good}));
  SongOptions slow;
  slow.ticks_per_second = 18;
  EXPECT_NE(failure_of(path, slow).find("--tps 18"), std::string::npos);
  SongOptions program;
  program.instruments[128] = s.write("x.sbi", sbi({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_NE(failure_of(path, program).find("program must be 0-127"), std::string::npos);
  SongOptions missing;
  missing.instruments[1] = s.write("", Bytes{}) + "/none.sbi";
  EXPECT_NE(failure_of(path, missing).find("none.sbi"), std::string::npos);
}

TEST(SongFromMidi, RefusesASongTooBigForTheLoaderSayingHowMuchFits) {
  // 12,000 notes of 6+ bytes each, 8 a second: past the 64 KB segment the
  // loader reads a song in.
  Track t;
  for (int n = 0; n < 12000; ++n) t.on(6, n % 4, 40 + n % 40).off(6, n % 4, 40 + n % 40);
  t.end();
  tooltest::ScratchDir s;
  std::string path = s.write("long.mid", smf(0, 96, {t}));
  std::string why = failure_of(path);
  EXPECT_EQ(why.rfind(path + ": the converted song is ", 0), 0u) << why;
  EXPECT_NE(why.find(" over the " + tools::with_commas(kit::cmf::max_file_bytes) + " the loader takes"),
            std::string::npos)
      << why;
  // The seconds it names fit, one more does not.
  auto at = why.find("its first ");
  ASSERT_NE(at, std::string::npos) << why;
  int seconds = std::stoi(why.substr(at + 10));
  SongOptions cut;
  cut.length = seconds;
  Warnings w;
  EXPECT_LE(kit::read_song(path, cut, w).size(), kit::cmf::max_file_bytes);
  cut.length = seconds + 1;
  EXPECT_NE(failure_of(path, cut).find(" over the "), std::string::npos);
  // The limit of a template of another link is the one that counts.
  SongOptions smaller;
  smaller.length = seconds;
  smaller.largest_song = 30000;
  EXPECT_NE(failure_of(path, smaller).find(" over the 30,000 the loader takes"), std::string::npos);
}

// ---------------------------------------------------------------- CMF

TEST(SongFromCmf, AGoodFileIsTakenAsItIs) {
  Bytes f = cmf({0x00, 0xC0, 0x00, 0x01, 0x90, 0x3C, 0x7F, 0x30, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00});
  tooltest::ScratchDir s;
  Warnings w;
  EXPECT_EQ(kit::read_song(s.write("song.cmf", f), {}, w), f);
  EXPECT_TRUE(w.empty());
  // Options for MIDI files only are said to do nothing.
  SongOptions options;
  options.ticks_per_second = 200;
  kit::read_song(s.write("song.cmf", f), options, w);
  EXPECT_TRUE(any_contains(w, "apply to MIDI files only"));
}

TEST(SongFromCmf, WarnsOfWhatTheDriverDoesUnexpectedly) {
  struct Case {
    const char* what;
    Bytes music;
    const char* warning;
  } cases[] = {
      {"no end", {0x00, 0xC0, 0x00, 0x01, 0x90, 0x3C, 0x7F, 0x30, 0x3C, 0x00}, "no end-of-track"},
      {"no notes", {0x00, 0xC0, 0x00, 0x00, 0xFF, 0x2F, 0x00}, "plays no notes"},
      {"stray data",
       {0x00, 0x3C, 0x00, 0x90, 0x3C, 0x7F, 0x10, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00},
       "1 data bytes with no status"},
      {"program past the table",
       {0x00, 0xC0, 0x05, 0x00, 0x90, 0x3C, 0x7F, 0x10, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00},
       "program 5 has no instrument record"},
      {"above F#8",
       {0x00, 0xC0, 0x00, 0x00, 0x90, 0x74, 0x7F, 0x10, 0x74, 0x00, 0x00, 0xFF, 0x2F, 0x00},
       "above F#8"},
  };
  tooltest::ScratchDir s;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Warnings w;
    std::string path = s.write("song.cmf", cmf(c.music));
    kit::read_song(path, {}, w);
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].rfind(path + ": ", 0), 0u);
    EXPECT_NE(w[0].find(c.warning), std::string::npos) << w[0];
  }
  // Polyphony: ten notes from 0.5 s at 96 ticks a second.
  Bytes music{0x30};
  for (int n = 0; n < 10; ++n) music.insert(music.end(), {0x90, std::uint8_t(50 + n), 0x7F, 0x00});
  music.back() = 0x60;
  for (int n = 0; n < 10; ++n) music.insert(music.end(), {0x90, std::uint8_t(50 + n), 0x00, 0x00});
  music.insert(music.end(), {0xFF, 0x2F, 0x00});
  Warnings w;
  kit::read_song(s.write("chord.cmf", cmf(music)), {}, w);
  ASSERT_EQ(w.size(), 1u);
  EXPECT_NE(w[0].find("9 voices, first at 0:00.500 (tick 48)"), std::string::npos) << w[0];
}

TEST(SongFromCmf, RefusesWhatTheLoaderCannotPlay) {
  // The figure is the build's driver's: 65,536 less its size modulo 16.
  const std::string too_big = "over the " + tools::with_commas(kit::cmf::max_file_bytes) + " the loader takes";
  Bytes good = cmf({0x00, 0x90, 0x3C, 0x7F, 0x10, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00});
  auto with = [&](auto change) {
    Bytes b = good;
    change(b);
    return b;
  };
  struct Case {
    const char* what;
    Bytes file;
    const char* problem;
  } cases[] = {
      {"version", with([](Bytes& b) { b[5] = 2; }), "CMF version 2.1"},
      {"cut header", Bytes(good.begin(), good.begin() + 0x20), "header cut short"},
      {"tps 18", with([](Bytes& b) { b[0x0C] = 18; }), "ticks per second 18 is outside 19-32767"},
      {"tps negative", with([](Bytes& b) { b[0x0C] = 0x40, b[0x0D] = 0x9C; }), "ticks per second 40000"},
      {"count 128", with([](Bytes& b) { b[0x24] = 128; }), "instrument count 128 is above 127"},
      {"count word", with([](Bytes& b) { b[0x25] = 1; }), "does not fit the one byte"},
      {"instruments past the end", with([](Bytes& b) { b[0x24] = 9; }), "9 instruments at 0028h run past the end"},
      {"instruments in the header", with([](Bytes& b) { b[6] = 0x10; }),
       "instrument block at 0010h lies inside the header"},
      {"music in the header", with([](Bytes& b) { b[8] = 0x20; }), "music block at 0020h lies inside the header"},
      {"music past the end", with([](Bytes& b) { b[9] = 0x10; }), "music block at 1038h is outside the file"},
      {"too big", with([](Bytes& b) { b.insert(b.end() - 3, 65520, 0x00); }), too_big.c_str()},
      {"instruments over the music", with([](Bytes& b) { b[8] = 0x30; }),
       "1 instruments at 0028h to 0037h overlap the music block at 0030h"},
      {"music over the instruments", with([](Bytes& b) { b[8] = 0x28; }),
       "1 instruments at 0028h to 0037h overlap the music block at 0028h"},
  };
  tooltest::ScratchDir s;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = s.write("bad.cmf", c.file);
    std::string why = failure_of(path);
    EXPECT_EQ(why.rfind(path + ": ", 0), 0u) << why;
    EXPECT_NE(why.find(c.problem), std::string::npos) << why;
  }
}

// ---------------------------------------------------------------- notation, other files

TEST(SongFromNotation, TxtFilesAreCompiledAsMkcmfDoes) {
  const std::string song =
      "tps 96\ninstrument keys 01 01 10 00 F2 F2 44 44 00 00 04\nvoice a instrument=keys\na: c4/4 e g\n";
  tooltest::ScratchDir s;
  Warnings w;
  std::string path = s.write("tune.TXT", song);
  Bytes f = kit::read_song(path, {}, w);
  EXPECT_EQ(f, mkcmf::compile_song(song, path));
  EXPECT_TRUE(w.empty());
  EXPECT_EQ(play(f).size(), 3u);
  // Errors come from the compiler, with the file's name and line.
  EXPECT_EQ(failure_of(s.write("bad.txt", std::string("voice a instrument=none\n")))
                .rfind(s.write("bad.txt", std::string("voice a instrument=none\n")) + ":1", 0),
            0u);
  // Anything else is not a song.
  std::string other = s.write("picture.png", std::string("\x89PNG\r\n"));
  EXPECT_NE(failure_of(other).find(other + ": not a song"), std::string::npos);
}

// ---------------------------------------------------------------- the bank

TEST(GeneralMidiBank, HoldsEveryProgramAndDrum) {
  const auto& bank = kit::bank::general_midi();
  EXPECT_EQ(bank.programs[0].name, "Acoustic Grand Piano");
  EXPECT_EQ(bank.programs[40].name, "Violin");
  EXPECT_EQ(bank.programs[127].name, "Gunshot");
  EXPECT_EQ(bank.drums[kit::bank::hi_hat].name, "Hi-hat");
  for (const auto& p : bank.programs) {
    SCOPED_TRACE(p.name);
    EXPECT_LE(p.patch[8], 3);
    EXPECT_LE(p.patch[10], 0x0F);
    EXPECT_LT(p.patch[3] & 0x3F, 0x10);  // every carrier is heard
  }
}

TEST(GeneralMidiBank, ParserNamesTheLineOfAMistake) {
  std::string full;
  for (int p = 0; p < 128; ++p)
    full += std::to_string(p) + " P" + std::to_string(p) + " 01 01 10 00 F2 F2 44 44 00 00 04\n";
  for (const char* d : {"bd", "sd", "tt", "cy", "hh"})
    full += std::string(d) + " Drum 01 01 10 00 F2 F2 44 44 00 00 04 # c\n";
  EXPECT_EQ(kit::bank::parse(full, "b").programs[5].name, "P5");
  struct Case {
    std::string text;
    const char* problem;
  } cases[] = {
      {full + "3 Again 01 01 10 00 F2 F2 44 44 00 00 04\n", "b:134: program 3 twice"},
      {full.substr(0, full.find("7 P7")) + full.substr(full.find("8 P8")), "program 7 is missing"},
      {full + "hh Two 01 01 10 00 F2 F2 44 44 00 00 04\n", "b:134: drum hh twice"},
      {"0 Bad 01 01 1G 00 F2 F2 44 44 00 00 04\n" + full, "b:1: '1G' is not a hex byte"},
      {"0 Wave 01 01 10 00 F2 F2 44 44 04 00 04\n" + full, "b:1: waveform"},
      {"x9 Who 01 01 10 00 F2 F2 44 44 00 00 04\n" + full, "b:1: 'x9' is neither"},
      {"0 Short 01 01\n" + full, "b:1: a program or drum"},
  };
  for (const Case& c : cases) {
    try {
      kit::bank::parse(c.text, "b");
      ADD_FAILURE() << "accepted: " << c.problem;
    } catch (const tools::Failure& f) {
      EXPECT_NE(std::string(f.what()).find(c.problem), std::string::npos) << f.what();
    }
  }
}

}  // namespace
