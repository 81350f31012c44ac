// The note decoder over small hand-made OPL2 write streams: where notes start
// and end, the pitch a block and F-number make, retuning while keyed, and the
// rhythm-mode drums.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "../../pcsim/machine.h"
#include "../../pcsim/sound/opl_notes.h"
#include "../common/opl_note_list.h"

namespace pcsim {
namespace {

using W = TimedOplWrite;
constexpr auto kOpen = std::nullopt;

// A4 on channel c: F-number 580 in block 4 (B0h without the key bit: 12h).
std::vector<W> tune_a4(uint64_t t, uint8_t c) {
  return {{t, uint8_t(0xA0 + c), 0x44}, {t, uint8_t(0xB0 + c), 0x12}};
}

struct Expected {
  uint64_t start;
  std::optional<uint64_t> end;
  uint8_t channel;
  OplDrum drum = OplDrum::none;
};

using opl_note_list::list;

void expect_notes(const std::vector<W>& writes, const std::vector<Expected>& want) {
  const auto got = decode_opl_notes(writes);
  ASSERT_EQ(got.size(), want.size()) << list(got);
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE("note " + std::to_string(i) + list(got));
    EXPECT_EQ(got[i].start, want[i].start);
    EXPECT_EQ(got[i].end, want[i].end);
    EXPECT_EQ(got[i].channel, want[i].channel);
    EXPECT_EQ(got[i].drum, want[i].drum);
  }
}

std::vector<W> cat(std::initializer_list<std::vector<W>> parts) {
  std::vector<W> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

struct EdgeCase {
  const char* name;
  std::vector<W> writes;
  std::vector<Expected> notes;
};

TEST(OplNotes, KeyBitEdgesStartAndEndMelodicNotes) {
  const EdgeCase cases[] = {
      {"on then off", cat({tune_a4(0, 3), {{10, 0xB3, 0x32}, {20, 0xB3, 0x12}}}), {{10, 20, 3}}},
      // A rewrite with the key bit still set is no new attack.
      {"key bit rewritten while on",
       cat({tune_a4(0, 0), {{10, 0xB0, 0x32}, {15, 0xB0, 0x32}, {20, 0xB0, 0x12}}}),
       {{10, 20, 0}}},
      {"off and on again at one time",
       cat({tune_a4(0, 1), {{10, 0xB1, 0x32}, {20, 0xB1, 0x12}, {20, 0xB1, 0x32}, {30, 0xB1, 0x12}}}),
       {{10, 20, 1}, {20, 30, 1}}},
      {"off without on", cat({tune_a4(0, 2), {{10, 0xB2, 0x12}, {20, 0xB2, 0x00}}}), {}},
      {"still keyed at the end", cat({tune_a4(0, 8), {{10, 0xB8, 0x32}}}), {{10, kOpen, 8}}},
      // Other registers between the edges change nothing; notes are listed by start.
      // clang-format off
      {"two channels overlapping",
       cat({tune_a4(0, 0), tune_a4(0, 5),
            {{5, 0xB5, 0x32}, {6, 0x40, 0x3F}, {7, 0xB0, 0x32}, {9, 0xC0, 0x01}, {12, 0xB5, 0x12}, {14, 0xB0, 0x12}}}),
       {{5, 12, 5}, {7, 14, 0}}},
      // clang-format on
      // Channels 6-8 stay melodic in rhythm mode: their key bits still start the operators.
      {"channel 7 keyed in rhythm mode",
       cat({{{0, 0xBD, 0x20}}, tune_a4(0, 7), {{3, 0xB7, 0x32}, {9, 0xB7, 0x12}}}),
       {{3, 9, 7}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_notes(c.writes, c.notes);
  }
}

TEST(OplNotes, BlockAndFnumGivePitchAtTheChipsClock) {
  struct {
    uint8_t block;
    uint16_t fnum;
    double hz;
    double midi;
  } cases[] = {
      {4, 580, 440.0, 69.0},    // A4
      {5, 580, 880.0, 81.0},    // one block up, one octave up
      {4, 345, 261.63, 60.0},   // C4
      {7, 774, 4698.6, 110.0},  // D8: beyond a MIDI-to-block table that stops at note 107
      {0, 580, 27.5, 21.0},     // A0, block 0
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("block " + std::to_string(c.block) + " F-number " + std::to_string(c.fnum));
    EXPECT_NEAR(opl_frequency_hz(c.block, c.fnum), c.hz, c.hz * 0.005);
    // Within 2 cents: the F-numbers are rounded to whole steps.
    EXPECT_NEAR(opl_pitch(c.block, c.fnum), c.midi, 0.02);
  }
  // The same registers on a 50 kHz chip, as AdPlug computes its table: 9.8 cents sharp.
  EXPECT_NEAR(opl_pitch(4, 580, 50000.0) - opl_pitch(4, 580), 0.098, 0.002);
  EXPECT_TRUE(std::isinf(opl_pitch(4, 0)));

  // The decoder takes the pitch as the registers stand at the key-on.
  const auto notes =
      decode_opl_notes(std::vector<W>{{0, 0xA4, 0x59}, {0, 0xB4, 0x11}, {1, 0xB4, 0x31}, {2, 0xA4, 0x44}});
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].block, 4);
  EXPECT_EQ(notes[0].fnum, 0x159);  // C4 (345), not the A written a tick later
  EXPECT_NEAR(notes[0].pitch, 60.0, 0.05);
  EXPECT_EQ(pitch_name(notes[0].pitch), "C4+1c");
}

TEST(OplNotes, RetuningWhileKeyedIsABendNotANote) {
  struct {
    const char* name;
    std::vector<W> writes;
    double start_pitch;
    std::vector<std::pair<uint64_t, double>> bends;
  } cases[] = {
      {"F-number raised later",
       cat({tune_a4(0, 0), {{1, 0xB0, 0x32}, {5, 0xA0, 0x78}, {9, 0xB0, 0x12}}}),
       69.0,
       {{5, 69.0 + 12 * std::log2(632.0 / 580)}}},
      // A0h then B0h at one time is one change: a player that rewrites both
      // per bend step must not show the half-written pitch.
      {"A0h and B0h at one time",
       cat({tune_a4(0, 0), {{1, 0xB0, 0x32}, {5, 0xA0, 0x22}, {5, 0xB0, 0x37}}}),
       69.0,
       {{5, 69.0 + 12 * std::log2(802.0 / 580) + 12}}},
      // Half the F-number one block up is the same pitch.
      {"same pitch in the next block",
       cat({tune_a4(0, 0), {{1, 0xB0, 0x32}, {5, 0xA0, 0x22}, {5, 0xB0, 0x35}}}),
       69.0,
       {}},
      // B0h first, A0h after it in the same tick: the start takes the final pitch.
      {"tuned in the key-on's own tick", {{0, 0xA0, 0x00}, {3, 0xB0, 0x32}, {3, 0xA0, 0x44}}, 69.0, {}},
      {"same value rewritten",
       cat({tune_a4(0, 0), {{1, 0xB0, 0x32}, {5, 0xA0, 0x44}, {6, 0xB0, 0x32}}}),
       69.0,
       {}},
      {"away and back at one time",
       cat({tune_a4(0, 0), {{1, 0xB0, 0x32}, {5, 0xA0, 0x50}, {5, 0xA0, 0x44}}}),
       69.0,
       {}},
      // Writes after the key-off retune the release only.
      {"retuned after the key-off",
       cat({tune_a4(0, 0), {{1, 0xB0, 0x32}, {4, 0xB0, 0x12}, {5, 0xA0, 0x78}}}),
       69.0,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto notes = decode_opl_notes(c.writes);
    ASSERT_EQ(notes.size(), 1u) << list(notes);
    EXPECT_NEAR(notes[0].pitch, c.start_pitch, 0.05);
    ASSERT_EQ(notes[0].bends.size(), c.bends.size()) << list(notes);
    for (size_t i = 0; i < c.bends.size(); ++i) {
      EXPECT_EQ(notes[0].bends[i].time, c.bends[i].first);
      EXPECT_NEAR(notes[0].bends[i].pitch, c.bends[i].second, 0.05);
      EXPECT_NEAR(notes[0].pitch_at(c.bends[i].first), c.bends[i].second, 0.05);
      EXPECT_NEAR(notes[0].pitch_at(c.bends[i].first - 1), c.start_pitch, 0.05);
    }
  }
}

TEST(OplNotes, RhythmModeDrumsKeyOnTheirBdBits) {
  using D = OplDrum;
  const EdgeCase cases[] = {
      {"bass drum hit", {{0, 0xBD, 0x20}, {4, 0xBD, 0x30}, {8, 0xBD, 0x20}}, {{4, 8, 6, D::bass_drum}}},
      {"each bit its drum and pitch channel",
       {{0, 0xBD, 0x20}, {1, 0xBD, 0x28}, {2, 0xBD, 0x2C}, {3, 0xBD, 0x2E}, {4, 0xBD, 0x2F}, {5, 0xBD, 0x20}},
       {{1, 5, 7, D::snare}, {2, 5, 8, D::tom_tom}, {3, 5, 8, D::cymbal}, {4, 5, 7, D::hi_hat}}},
      // The driver's way to re-strike: clear the bit, then set it.
      {"cleared and set again at one time",
       {{0, 0xBD, 0x24}, {6, 0xBD, 0x20}, {6, 0xBD, 0x24}},
       {{0, 6, 8, D::tom_tom}, {6, kOpen, 8, D::tom_tom}}},
      {"drum bits without rhythm mode", {{0, 0xBD, 0x1F}, {5, 0xBD, 0x00}}, {}},
      {"rhythm mode turned on over a set bit, then off",
       {{0, 0xBD, 0x10}, {3, 0xBD, 0x30}, {7, 0xBD, 0x10}},
       {{3, 7, 6, D::bass_drum}}},
      // Depth bits 7 and 6 written alongside change nothing.
      {"depth bits", {{0, 0xBD, 0xE0}, {2, 0xBD, 0xE1}, {3, 0xBD, 0x61}, {4, 0xBD, 0xE0}}, {{2, 4, 7, D::hi_hat}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_notes(c.writes, c.notes);
  }

  // Pitch and level from the drum's own channel and slot: snare on channel
  // 7's pitch (C4) with slot 14h's level; retuning channel 8 leaves it be.
  // clang-format off
  const auto notes = decode_opl_notes(std::vector<W>{{0, 0xA7, 0x59}, {0, 0xB7, 0x11}, {0, 0x54, 0x0A}, {0, 0x51, 0x3F},
                                       {0, 0xA8, 0x44}, {0, 0xB8, 0x12}, {1, 0xBD, 0x28}, {2, 0xA8, 0x80},
                                       {3, 0xA7, 0x44}, {3, 0xB7, 0x12}});
  // clang-format on
  ASSERT_EQ(notes.size(), 1u) << list(notes);
  EXPECT_NEAR(notes[0].pitch, 60.0, 0.05);
  EXPECT_EQ(notes[0].attenuation, 0x0A);
  ASSERT_EQ(notes[0].bends.size(), 1u) << list(notes);
  EXPECT_EQ(notes[0].bends[0].time, 3u);
  EXPECT_NEAR(notes[0].bends[0].pitch, 69.0, 0.05);
}

TEST(OplNotes, EmulatedPcLogAndStreamingGiveTheSameNotes) {
  // Level from the carrier slot of channel 4 (0Ch), not its modulator (09h).
  const std::vector<OplWrite> log = {
      {100, 0x49, 0x3F}, {100, 0x4C, 0x85}, {200, 0xA4, 0x44}, {200, 0xB4, 0x32}, {900, 0xB4, 0x12}};
  const auto notes = decode_opl_notes(log);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].start, 200u);
  EXPECT_EQ(notes[0].end, 900u);
  EXPECT_EQ(notes[0].attenuation, 0x05);

  OplNoteDecoder d;
  for (const auto& w : log) {
    d.write(w.time_ns, w.reg, w.value);
    if (w.reg == 0xB4 && w.time_ns == 200) {
      ASSERT_EQ(d.notes().size(), 1u);
      EXPECT_FALSE(d.notes()[0].end.has_value());  // open while keyed
    }
  }
  EXPECT_EQ(d.notes()[0].end, 900u);
  EXPECT_EQ(d.reg(0xB4), 0x12);
}

}  // namespace
}  // namespace pcsim
