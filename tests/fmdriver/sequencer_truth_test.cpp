// Our sequencer on songs AdPlug 2.3.3 plays wrong, and on the points where
// ours differs from it by design: checked against what the file says, not
// against AdPlug.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>

#include "../../fmdriver/sequencer.h"
#include "../common/opl_note_list.h"
#include "sequencer_run.h"

namespace fmtest {
namespace {

using pcsim::OplNote;

constexpr double kPitchTolerance = 0.05;  // semitones: F-numbers round to a step

struct Want {
  uint32_t on, off;  // song ticks
  double pitch;      // MIDI note number
};

using opl_note_list::list;

// The notes start and end on the song ticks given (played one tick late, as
// every event), at the pitches given, and the song ends at its end tick.
void expect_plays(const CmfBuilder& song, const std::vector<Want>& want) {
  const SequencerRun run = play_with_sequencer(song.build(), song.end_tick() + 1000);
  EXPECT_TRUE(run.ended);
  EXPECT_EQ(run.end_tick, song.end_tick() + kOursLag);
  // Notes that start together in the order of their pitch, in both lists.
  auto notes = pcsim::decode_opl_notes(run.writes);
  std::stable_sort(notes.begin(), notes.end(), [](const OplNote& a, const OplNote& b) {
    return a.start != b.start ? a.start < b.start : a.pitch < b.pitch;
  });
  ASSERT_EQ(notes.size(), want.size()) << list(notes);
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE("note " + std::to_string(i) + list(notes));
    EXPECT_EQ(notes[i].start, want[i].on + kOursLag);
    EXPECT_EQ(notes[i].end, want[i].off + kOursLag);
    EXPECT_NEAR(notes[i].pitch, want[i].pitch, kPitchTolerance);
    EXPECT_TRUE(notes[i].bends.empty());
  }
}

CmfBuilder organ() { return CmfBuilder().instrument(kOrgan).program(0, 0, 0); }

Bytes text_meta(uint8_t type, size_t length) {
  Bytes b = {0xFF, type};
  put_vlq(b, uint32_t(length));
  for (size_t i = 0; i < length; ++i) b.push_back(uint8_t('a' + i % 26));
  return b;
}

// Events AdPlug misreads, between two notes: the second must still play at
// its tick and the song end at its own.
TEST(SequencerTruth, SkipsWhatAdplugMisreads) {
  struct {
    const char* name;
    Bytes event;
  } cases[] = {
      {"tempo meta FF 51 03", {0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}},
      {"text meta with a two-byte length", text_meta(0x01, 130)},
      {"marker meta of length 0", {0xFF, 0x06, 0x00}},
      {"sysex F0 <len> ... F7", {0xF0, 0x05, 0x43, 0x10, 0x4C, 0x00, 0xF7}},
      // A sysex packet that a later F7 packet continues: its length, not a
      // search for F7, says where it ends.
      {"sysex packet without F7", {0xF0, 0x03, 0x43, 0x10, 0x4C}},
      // Written raw, with no length: read as one, its first byte would
      // swallow the next note.
      {"raw sysex F0 43 ... F7", {0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7}},
      {"raw sysex F0 7E ... F7", {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}},
      {"raw sysex F0 41 ... F7", {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_plays(organ().note(1, 10, 0, 60).raw(15, c.event).note(20, 30, 0, 62).end_at(40),
                 {{1, 10, 60}, {20, 30, 62}});
  }
}

// Our sysex of raw chip writes: F0, its length (7Dh, the triples and F7),
// 7Dh, then r v h for each write of v | (h & 2) << 6 to r | (h & 1) << 7.
Bytes chip_writes(const std::vector<std::pair<uint8_t, uint8_t>>& writes) {
  Bytes b = {0xF0};
  put_vlq(b, uint32_t(2 + 3 * writes.size()));
  b.push_back(0x7D);
  for (auto [reg, value] : writes)
    b.insert(b.end(), {uint8_t(reg & 0x7F), uint8_t(value & 0x7F), uint8_t((reg >> 7) | (value >> 7) << 1)});
  b.push_back(0xF7);
  return b;
}

// The writes reach the chip at the sysex's tick, in its order, and the song
// goes on after it; what is not our escape writes nothing.
TEST(SequencerTruth, RawChipWritesEscapePlaysItsWritesAtItsTick) {
  using Writes = std::vector<std::pair<uint8_t, uint8_t>>;
  const Writes four = {{0xBD, 0xC0}, {0x43, 0x8F}, {0xF4, 0x03}, {0x20, 0x21}};
  Bytes beyond = chip_writes({{0xF6, 0x01}, {0x08, 0x40}});
  Bytes as_f7 = chip_writes(four);
  as_f7.erase(as_f7.begin());
  as_f7.insert(as_f7.begin(), 0xF7);
  Bytes other_id = chip_writes(four);
  other_id[2] = 0x7E;
  struct {
    const char* name;
    Bytes event;
    Writes want;
  } cases[] = {
      {"four writes, bit 7 of register and value in h", chip_writes(four), four},
      {"the same register twice, both written",
       chip_writes({{0x08, 0x40}, {0x08, 0x40}}),
       {{0x08, 0x40}, {0x08, 0x40}}},
      {"no writes", chip_writes({}), {}},
      {"a register above F5h left out", beyond, {{0x08, 0x40}}},
      {"an F7 packet holding the same bytes", as_f7, {}},
      {"another manufacturer's sysex", other_id, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CmfBuilder song = organ().note(1, 10, 0, 60).raw(15, c.event).note(20, 30, 0, 62).end_at(40);
    expect_plays(song, {{1, 10, 60}, {20, 30, 62}});
    const SequencerRun run = play_with_sequencer(song.build(), 1000);
    Writes at_tick;
    for (const auto& w : run.writes)
      if (w.time == 15 + kOursLag) at_tick.push_back({w.reg, w.value});
    EXPECT_EQ(at_tick, c.want);
  }
}

// 8n note offs, in full and with running status, key the note off at their tick.
TEST(SequencerTruth, NoteOffsIn8nForm) {
  struct {
    const char* name;
    CmfBuilder song;
    std::vector<Want> notes;
  } cases[] = {
      {"8n after a 9n",
       organ().raw(1, {0x90, 60, 127}).raw(30, {0x80, 60, 64}).note(40, 50, 0, 64),
       {{1, 30, 60}, {40, 50, 64}}},
      {"8n, then 8n by running status",
       organ()
           .raw(1, {0x90, 60, 127})
           .raw(1, {0x90, 64, 127})
           .raw(20, {0x80, 60, 0})
           .raw(30, {64, 0})
           .note(40, 50, 0, 64),
       {{1, 20, 60}, {1, 30, 64}, {40, 50, 64}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_plays(c.song, c.notes);
  }
}

// Pitches that need no table beyond note 107, and the shifts that ours
// scales differently from AdPlug: bend +-2 semitones, 68h/69h 1/128 each.
TEST(SequencerTruth, PitchOfHighNotesBendAndControllers) {
  struct {
    const char* name;
    CmfBuilder song;
    uint32_t on;
    double pitch;
  } cases[] = {
      {"note 108", organ().note(1, 10, 0, 108), 1, 108},
      {"note 110 (4698.6 Hz)", organ().note(1, 10, 0, 110), 1, 110},
      {"note 114", organ().note(1, 10, 0, 114), 1, 114},
      {"bend 3000h: +1 semitone", organ().bend(1, 0, 0x3000).note(2, 10, 0, 60), 2, 61},
      {"bend 0: -2 semitones", organ().bend(1, 0, 0x0000).note(2, 10, 0, 60), 2, 58},
      {"68h 64: +1/2 semitone", organ().controller(1, 0, 0x68, 64).note(2, 10, 0, 60), 2, 60.5},
      {"69h 32: -1/4 semitone", organ().controller(1, 0, 0x69, 32).note(2, 10, 0, 60), 2, 59.75},
      // A drum's pitch takes the same shifts as a melodic note's.
      {"68h 64 on the tom-tom",
       organ().controller(0, 0, 0x67, 1).program(0, 13, 0).controller(1, 13, 0x68, 64).note(2, 10, 13, 45), 2,
       45.5},
      {"bend 1000h on the tom-tom",
       organ().controller(0, 0, 0x67, 1).program(0, 13, 0).bend(1, 13, 0x1000).note(2, 10, 13, 45), 2, 44},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_plays(c.song, {{c.on, 10, c.pitch}});
  }
}

// Controllers of standard MIDI the driver follows: the sustain pedal holds
// released notes until it goes up, reset controllers lifts it and centres
// the wheel, RPN 0 sets the bend range (and no other parameter does).
TEST(SequencerTruth, SustainResetAndBendRange) {
  auto rpn = [](CmfBuilder s, uint8_t lsb, uint8_t range) {
    return s.controller(1, 0, 0x65, 0).controller(1, 0, 0x64, lsb).controller(1, 0, 0x06, range);
  };
  struct {
    const char* name;
    CmfBuilder song;
    std::vector<Want> notes;
  } cases[] = {
      {"pedal holds a released note to pedal up",
       organ().controller(1, 0, 0x40, 127).note(2, 10, 0, 60).controller(20, 0, 0x40, 0),
       {{2, 20, 60}}},
      {"pedal at 63 is up",
       organ().controller(1, 0, 0x40, 63).note(2, 10, 0, 60).controller(20, 0, 0x40, 0),
       {{2, 10, 60}}},
      {"pedal down after the release",
       organ().note(1, 10, 0, 60).controller(12, 0, 0x40, 64).controller(20, 0, 0x40, 0),
       {{1, 10, 60}}},
      {"another channel's pedal",
       organ().controller(1, 1, 0x40, 127).note(2, 10, 0, 60).controller(20, 1, 0x40, 0),
       {{2, 10, 60}}},
      {"reset controllers lifts the pedal",
       organ().controller(1, 0, 0x40, 127).note(2, 10, 0, 60).controller(20, 0, 0x79, 0),
       {{2, 20, 60}}},
      {"reset controllers centres the wheel",
       organ().bend(1, 0, 0x3000).controller(2, 0, 0x79, 0).note(3, 10, 0, 60),
       {{3, 10, 60}}},
      {"RPN 0 = 12: bend 3000h is +6", rpn(organ(), 0, 12).bend(1, 0, 0x3000).note(2, 10, 0, 60), {{2, 10, 66}}},
      {"RPN 0 = 1: bend 0 is -1", rpn(organ(), 0, 1).bend(1, 0, 0x0000).note(2, 10, 0, 60), {{2, 10, 59}}},
      {"RPN 1 leaves the range", rpn(organ(), 1, 12).bend(1, 0, 0x3000).note(2, 10, 0, 60), {{2, 10, 61}}},
      {"NRPN selected leaves the range",
       rpn(organ(), 0, 12)
           .controller(1, 0, 0x63, 0)
           .controller(1, 0, 0x06, 24)
           .bend(1, 0, 0x3000)
           .note(2, 10, 0, 60),
       {{2, 10, 66}}},
      {"data entry LSB (26h) leaves the range",
       rpn(organ(), 0, 12).controller(1, 0, 0x26, 50).bend(1, 0, 0x3000).note(2, 10, 0, 60),
       {{2, 10, 66}}},
      {"a range set after the bend: the next note takes it",
       organ()
           .bend(1, 0, 0x3000)
           .controller(2, 0, 0x65, 0)
           .controller(2, 0, 0x64, 0)
           .controller(2, 0, 0x06, 12)
           .note(3, 10, 0, 60),
       {{3, 10, 66}}},
      {"reset controllers: no RPN selected, the range kept",
       rpn(organ(), 0, 12)
           .controller(2, 0, 0x79, 0)
           .controller(3, 0, 0x06, 1)
           .bend(4, 0, 0x3000)
           .note(5, 10, 0, 60),
       {{5, 10, 66}}},
      {"a held note struck again: a second voice, both end at pedal up",
       organ().controller(1, 0, 0x40, 127).note(2, 5, 0, 60).note(8, 10, 0, 60).controller(20, 0, 0x40, 0),
       {{2, 20, 60}, {8, 20, 60}}},
      {"all notes off ends held notes too",
       organ().controller(1, 0, 0x40, 127).note(2, 5, 0, 60).controller(9, 0, 0x7B, 0).controller(20, 0, 0x40, 0),
       {{2, 9, 60}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_plays(c.song, c.notes);
  }
}

// Volume (7) and expression (0Bh) take the velocity's curve off the carrier,
// at note-on and on a sounding note; reset all controllers sets expression
// to full and leaves the volume.
TEST(SequencerTruth, VolumeAndExpressionScaleTheCarrierLevel) {
  const uint8_t full = kOrgan[3] & 0x3F;
  struct {
    const char* name;
    CmfBuilder song;
    uint8_t at_tick_5;  // the carrier's total level (bits 0-5) in tick 5
  } cases[] = {
      {"full", organ().note(1, 10, 0, 60), full},
      {"volume 32 before the note", organ().controller(0, 0, 0x07, 32).note(1, 10, 0, 60), uint8_t(full + 27)},
      {"expression 32 on the sounding note", organ().note(1, 10, 0, 60).controller(4, 0, 0x0B, 32),
       uint8_t(full + 27)},
      {"volume and expression 64",
       organ().note(1, 10, 0, 60).controller(4, 0, 0x07, 64).controller(4, 0, 0x0B, 64), uint8_t(full + 26)},
      {"reset controllers: expression full again",
       organ().controller(0, 0, 0x0B, 32).note(1, 10, 0, 60).controller(4, 0, 0x79, 0), full},
      {"reset controllers keeps the volume",
       organ().controller(0, 0, 0x07, 32).note(1, 10, 0, 60).controller(4, 0, 0x79, 0), uint8_t(full + 27)},
      {"volume back up on the sounding note",
       organ().controller(0, 0, 0x07, 32).note(1, 10, 0, 60).controller(4, 0, 0x07, 127), full},
      {"velocity 64 and volume 64 add", organ().note(1, 10, 0, 60, 64).controller(4, 0, 0x07, 64),
       uint8_t(full + 26)},
      {"another channel's volume", organ().note(1, 10, 0, 60).controller(4, 1, 0x07, 32), full},
      {"volume 0: the most attenuation", organ().note(1, 10, 0, 60).controller(4, 0, 0x07, 0), 0x3F},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto run = play_with_sequencer(c.song.build(), 1000);
    int level = -1;
    for (const auto& w : run.writes)
      if (w.reg == 0x43 && w.time <= 5 + kOursLag) level = w.value & 0x3F;
    EXPECT_EQ(level, c.at_tick_5);
  }
}

// The loader's transpose key shifts the sounding note at once and the notes
// after it.
TEST(SequencerTruth, TransposeShiftsSoundingAndLaterNotes) {
  for (int16_t semitones : {12, -3}) {
    SCOPED_TRACE(semitones);
    fmdriver::HostPlayer player(organ().note(1, 30, 0, 60).note(40, 50, 0, 62).build());
    player.init();
    player.play();
    while (player.ticks() < 10) player.tick();
    seq_transpose(semitones);
    while (player.status() != 0 && player.ticks() < 1000) player.tick();
    std::vector<pcsim::TimedOplWrite> writes;
    for (const auto& w : player.writes()) writes.push_back({w.tick, w.reg, w.value});
    const auto notes = pcsim::decode_opl_notes(writes);
    ASSERT_EQ(notes.size(), 2u) << list(notes);
    EXPECT_NEAR(notes[0].pitch, 60, kPitchTolerance);
    ASSERT_EQ(notes[0].bends.size(), 1u) << list(notes);
    EXPECT_EQ(notes[0].bends[0].time, 10u);
    EXPECT_NEAR(notes[0].bends[0].pitch, 60 + semitones, kPitchTolerance);
    EXPECT_EQ(notes[1].start, 40 + kOursLag);
    EXPECT_NEAR(notes[1].pitch, 62 + semitones, kPitchTolerance);
  }
}

// The loader starts the song again as soon as it ends: the second pass
// plays the first's notes again, one song length on.
TEST(SequencerTruth, ShowsSongPlaysTheSameAgainAfterARestart) {
  Bytes cmf;
  ASSERT_NO_FATAL_FAILURE(read_stored_song(cmf));
  const uint64_t length = play_with_sequencer(cmf).end_tick;  // song ticks + the lag
  ASSERT_GT(length, 96u * 10);

  fmdriver::HostPlayer player(cmf);
  player.run_like_loader(2 * length);
  std::vector<pcsim::TimedOplWrite> writes;
  for (const auto& w : player.writes()) writes.push_back({w.tick, w.reg, w.value});
  std::vector<OplNote> first, second;
  for (const auto& n : pcsim::decode_opl_notes(writes)) (n.start <= length ? first : second).push_back(n);
  ASSERT_EQ(first.size(), second.size());
  ASSERT_FALSE(first.empty());
  auto order = [](const OplNote& a, const OplNote& b) {
    return a.start != b.start ? a.start < b.start : a.pitch < b.pitch;
  };
  std::sort(first.begin(), first.end(), order);
  std::sort(second.begin(), second.end(), order);
  for (size_t i = 0; i < first.size(); ++i) {
    SCOPED_TRACE(pcsim::describe(first[i]) + " / " + pcsim::describe(second[i]));
    EXPECT_EQ(second[i].start, first[i].start + length);
    ASSERT_TRUE(first[i].end && second[i].end);
    EXPECT_EQ(*second[i].end, *first[i].end + length);
    EXPECT_NEAR(second[i].pitch, first[i].pitch, 0.001);
    EXPECT_EQ(second[i].attenuation, first[i].attenuation);
  }
}

// The chip's set-up starts every voice afresh: a second player in the same
// process (the sequencer's state is static) writes exactly what the first did.
TEST(SequencerTruth, EachPlayerStartsFromAFreshChip) {
  Bytes cmf;
  ASSERT_NO_FATAL_FAILURE(read_stored_song(cmf));
  std::vector<fmdriver::OplEvent> runs[2];
  for (auto& run : runs) {
    fmdriver::HostPlayer player(cmf);
    player.run_like_loader(96 * 70);  // through two restarts
    run = player.writes();
  }
  ASSERT_GT(runs[0].size(), 1000u);
  EXPECT_TRUE(runs[0] == runs[1]);
}

// Ours scales the carrier's level by velocity; full velocity leaves the
// instrument's own level.
TEST(SequencerTruth, VelocityScalesTheCarrierLevel) {
  const auto run = play_with_sequencer(organ().note(1, 5, 0, 60, 127).note(6, 10, 0, 60, 32).build(), 1000);
  const auto notes = pcsim::decode_opl_notes(run.writes);
  ASSERT_EQ(notes.size(), 2u) << list(notes);
  EXPECT_EQ(notes[0].attenuation, kOrgan[3] & 0x3F);
  EXPECT_GT(notes[1].attenuation, notes[0].attenuation + 4) << "a quarter of full velocity is well below full";
}

// Ten notes for nine voices: the tenth (key 72, ticks 20-50) takes a voice
// in its release if there is one, else the quietest sounding note's, else
// the oldest's, which then ends at tick 20.
TEST(SequencerTruth, VoiceStealingTakesReleasedThenQuietestThenOldest) {
  struct {
    const char* name;
    std::vector<std::pair<uint8_t, uint8_t>> velocity;  // keys not at 127
    uint8_t released_key;                               // keyed off at tick 15 (0: none is)
    uint8_t cut_key;                                    // the note cut short at tick 20 (0: none)
  } cases[] = {
      {"all at one level: the oldest", {}, 0, 60},
      {"one quiet note: it goes, though younger", {{64, 40}}, 0, 64},
      {"the quietest, not the older quiet one", {{61, 90}, {66, 40}}, 0, 66},
      {"equally quiet: the older", {{63, 40}, {66, 40}}, 0, 63},
      {"a released voice before a quiet sounding one", {{64, 40}}, 62, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CmfBuilder song = organ();
    for (uint8_t ch = 1; ch < 10; ++ch) song.program(0, ch, 0);
    std::vector<Want> want;
    for (uint8_t i = 0; i < 9; ++i) {
      const uint8_t key = uint8_t(60 + i);
      uint8_t velocity = 127;
      for (auto [k, v] : c.velocity)
        if (k == key) velocity = v;
      // Each note on a channel of its own, so that only the voice choice
      // decides which note the new one ends.
      song.note(1 + i, key == c.released_key ? 15 : 50, i, key, velocity);
      want.push_back({1u + i, key == c.released_key ? 15u : key == c.cut_key ? 20u : 50u, double(key)});
    }
    song.note(20, 50, 9, 72);
    want.push_back({20, 50, 72});
    expect_plays(song, want);
  }
}

// The music block has no stored length; the driver reads it within its
// 64 KB segment. A song whose block runs to offset FFFFh ends there rather
// than wrapping to offset 0 of the segment or running on past it.
TEST(SequencerTruth, MusicBlockEndsAtTheSegmentsEnd) {
  // One note, then the delta of an event whose bytes cross the boundary:
  // the status at FFFFh, its key and velocity beyond (note 76), a delta and
  // FF 2F 00.
  CmfBuilder song = organ().note(1, 20, 0, 64);
  Bytes cmf = song.build();
  cmf.resize(cmf.size() - 4);  // drop "00 FF 2F 00" after the last note off
  cmf.insert(cmf.end(), {0x14, 0x90});
  const size_t boundary = cmf.size();  // first byte past FFFFh
  cmf.insert(cmf.end(), {76, 0x7F, 0x05, 0xFF, 0x2F, 0x00});
  const uint16_t segment = 0x5000, offset = uint16_t(0x10000 - boundary);

  // Offset 0 of the segment holds what a wrapping reader would take next:
  // key 72, then a delta and the end.
  auto fill_wrap = [&](fmdriver::HostPlayer& p) {
    const uint8_t wrap[] = {72, 0x7F, 0x05, 0xFF, 0x2F, 0x00};
    std::copy(std::begin(wrap), std::end(wrap), p.memory().begin() + segment * 16);
  };
  const SequencerRun run = play_with_sequencer(cmf, 1000, segment, offset, fill_wrap);
  const auto notes = pcsim::decode_opl_notes(run.writes);
  ASSERT_EQ(notes.size(), 1u) << list(notes);
  EXPECT_EQ(notes[0].start, 1 + kOursLag);
  EXPECT_EQ(notes[0].end, 20 + kOursLag);
  EXPECT_NEAR(notes[0].pitch, 64, kPitchTolerance);
  EXPECT_TRUE(run.ended) << "still playing after " << run.end_tick << " ticks";
  EXPECT_GE(run.end_tick, 20 + kOursLag);
  EXPECT_LE(run.end_tick, 40 + kOursLag);
}

}  // namespace
}  // namespace fmtest
