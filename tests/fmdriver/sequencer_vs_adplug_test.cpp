// Our sequencer against AdPlug 2.3.3's CMF player, note by note, on songs
// that keep to what that player plays right (CmfBuilder::oracle_rule_broken).
//
// Both write streams are decoded into notes and paired one by one: start
// and end within a tick (after our one-tick lag), pitch within 12 cents, the
// same pitch changes while sounding. Where the two differ by design:
// - Clock: ours computes F-numbers for the chip's 49,716 Hz, AdPlug for
//   50,000 Hz. Each stream is decoded at its own player's clock, so both show
//   the pitch they meant.
// - Voices: each player picks OPL channels its own way, so notes pair by
//   time, pitch and drum, never by channel.
// - Velocity: ours scales the carrier's level by it, AdPlug ignores it on
//   melodic notes; levels are not compared.
// - Pitch bend spans +-2 semitones in ours, +-1 in AdPlug; controllers 68h/69h
//   step 1/128 semitone in ours, 1/256 in AdPlug. Either way ours moves twice
//   as far from the note: cases with them say so (`shift_scale` 2) and keep
//   AdPlug's shift under half a semitone, so that the note it bent from is
//   the nearest one.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "adplug_oracle.h"
#include "sequencer_run.h"

namespace fmtest {
namespace {

using pcsim::OplNote;

constexpr double kPitchTolerance = 0.12;  // semitones
constexpr uint64_t kTickTolerance = 1;

uint64_t distance(uint64_t a, uint64_t b) { return a > b ? a - b : b - a; }

// What ours should sound for a pitch AdPlug sounded.
double ours_for(double adplug_pitch, double shift_scale) {
  const double note = std::round(adplug_pitch);
  return note + shift_scale * (adplug_pitch - note);
}

// Empty when every note pairs up; else one line per fault.
std::string compare_notes(const std::vector<OplNote>& adplug, const std::vector<OplNote>& ours,
                          double shift_scale) {
  std::string faults;
  std::vector<bool> used(ours.size());
  auto fault = [&](const std::string& s) {
    if (std::count(faults.begin(), faults.end(), '\n') < 25) faults += s + "\n";
  };
  for (const OplNote& a : adplug) {
    const uint64_t start = a.start + kOursLag;
    const double pitch = ours_for(a.pitch, shift_scale);
    int best = -1;
    for (size_t i = 0; i < ours.size(); ++i) {
      const OplNote& o = ours[i];
      if (used[i] || o.drum != a.drum || distance(o.start, start) > kTickTolerance ||
          std::abs(o.pitch - pitch) > kPitchTolerance)
        continue;
      if (best < 0 || distance(o.start, start) < distance(ours[best].start, start)) best = int(i);
    }
    if (best < 0) {
      std::string near;
      for (const OplNote& o : ours) {
        if (distance(o.start, start) <= 2) near += "\n    ours: " + pcsim::describe(o);
      }
      fault("AdPlug's " + pcsim::describe(a) + " has no counterpart at " + std::to_string(start) + " " +
            pcsim::pitch_name(pitch) + near);
      continue;
    }
    used[best] = true;
    const OplNote& o = ours[best];
    const std::string pair = "\n    AdPlug: " + pcsim::describe(a) + "\n    ours:   " + pcsim::describe(o);
    if (a.end.has_value() != o.end.has_value() || (a.end && distance(*o.end, *a.end + kOursLag) > kTickTolerance))
      fault("note ends differ:" + pair);
    if (a.bends.size() != o.bends.size()) {
      fault("different pitch changes while sounding:" + pair);
      continue;
    }
    for (size_t k = 0; k < a.bends.size(); ++k) {
      if (distance(o.bends[k].time, a.bends[k].time + kOursLag) > kTickTolerance ||
          std::abs(o.bends[k].pitch - ours_for(a.bends[k].pitch, shift_scale)) > kPitchTolerance)
        fault("pitch change " + std::to_string(k) + " differs:" + pair);
    }
  }
  for (size_t i = 0; i < ours.size(); ++i) {
    if (!used[i]) fault("ours has a note AdPlug does not: " + pcsim::describe(ours[i]));
  }
  return faults;
}

void expect_same_notes(const Bytes& cmf, double shift_scale) {
  const OracleRun theirs = play_with_adplug(cmf);
  ASSERT_TRUE(theirs.ended) << "AdPlug never reached the end";
  const SequencerRun ours = play_with_sequencer(cmf, theirs.end_tick + 1000);
  ASSERT_TRUE(ours.ended) << "ours still plays " << ours.end_tick - theirs.end_tick << " ticks after AdPlug ended";
  EXPECT_LE(distance(ours.end_tick, theirs.end_tick + kOursLag), kTickTolerance)
      << "ours ended at " << ours.end_tick << ", AdPlug at " << theirs.end_tick;
  const auto adplug_notes = pcsim::decode_opl_notes(theirs.writes, kAdplugClockHz);
  const auto our_notes = pcsim::decode_opl_notes(ours.writes);
  ASSERT_FALSE(adplug_notes.empty()) << "a case that plays nothing compares nothing";
  EXPECT_EQ(compare_notes(adplug_notes, our_notes, shift_scale), "")
      << adplug_notes.size() << " notes from AdPlug, " << our_notes.size() << " from ours";
}

CmfBuilder organ() { return CmfBuilder().instrument(kOrgan).instrument(kPluck).program(0, 0, 0); }

struct Case {
  const char* name;
  CmfBuilder song;
  double shift_scale = 1;
};

std::vector<Case> cases() {
  std::vector<Case> all;
  all.push_back({"one note", organ().note(1, 49, 0, 60)});
  {
    // Every octave's block, both ends of the range AdPlug gets right.
    auto s = organ();
    uint32_t t = 1;
    for (int key = 0; key <= 107; key += 5, t += 4) s.note(t, t + 3, 0, uint8_t(key));
    s.note(t, t + 3, 0, 107);
    all.push_back({"keys 0 to 107", s});
  }
  {
    // Nine voices at once, released one by one.
    auto s = organ();
    for (uint8_t k = 0; k < 9; ++k) s.note(1 + k, 30 + 3 * k, 0, uint8_t(48 + 4 * k));
    all.push_back({"nine at once", s});
  }
  {
    // Three channels on two programs, overlapping, with voices freed and
    // taken again; velocities from 1 up (ours scales levels by them).
    auto build = [](bool running) {
      auto s = organ().program(0, 1, 1).program(0, 2, 0).running_status(running);
      const uint8_t keys[] = {57, 60, 64, 67, 69, 72, 76, 79};
      for (uint32_t i = 0; i < 24; ++i) {
        const uint8_t ch = uint8_t(i % 3), key = uint8_t(keys[i % 8] - 12 * ch);
        s.note(2 + 5 * i, 2 + 5 * i + 7 + 3 * ch, ch, key, uint8_t(1 + (i * 37) % 127));
      }
      return s;
    };
    all.push_back({"three channels", build(false)});
    all.push_back({"three channels, running status", build(true)});
  }
  {
    // Eleven MIDI channels, each its own voice, in two waves.
    auto s = organ();
    for (uint8_t ch = 0; ch < 11; ++ch) {
      s.program(0, ch, ch & 1);
      s.note(ch < 6 ? 1 + ch : 40 + ch, ch < 6 ? 30 : 80, ch, uint8_t(40 + 3 * ch));
    }
    all.push_back({"eleven channels", s});
  }
  // A note off finds its note on its own MIDI channel only.
  all.push_back({"same key on two channels",
                 organ().program(0, 1, 1).note(1, 40, 0, 60).note(10, 20, 1, 60).note(25, 30, 1, 60)});
  // Deltas of one, two and three bytes.
  all.push_back(
      {"long deltas", organ().note(1, 2, 0, 60).note(200, 300, 0, 62).note(17000, 17100, 0, 64).end_at(20000)});
  {
    // Bends while a note sounds, and a note that starts bent; AdPlug's
    // shifts stay within +-3/8 semitone.
    auto s = organ().program(0, 1, 0);
    s.note(1, 60, 0, 60).bend(10, 0, 0x2800).bend(20, 0, 0x1A00).bend(30, 0, 0x2000);
    s.bend(35, 1, 0x2600).note(40, 70, 1, 67).note(45, 50, 0, 64).bend(55, 1, 0x2000);
    all.push_back({"pitch bend", s, 2});
  }
  {
    // 68h raises and 69h lowers, set before a note or while it sounds.
    auto s = organ();
    s.controller(1, 0, 0x68, 64).note(2, 20, 0, 60).controller(10, 0, 0x68, 90).controller(21, 0, 0x68, 0);
    s.controller(21, 0, 0x69, 40).note(22, 40, 0, 62).controller(30, 0, 0x69, 100).controller(41, 0, 0x69, 0);
    s.note(42, 50, 0, 64);
    all.push_back({"controllers 68h and 69h", s, 2});
  }
  {
    // Rhythm mode: the five drums on MIDI channels 11-15 (bass drum under
    // the others; no two drums on one pitch channel at once), melodic notes
    // on the six voices left.
    auto s = organ().controller(0, 0, 0x67, 1);
    for (uint8_t ch = 11; ch <= 15; ++ch) s.program(0, ch, 1);
    const uint8_t keys[] = {36, 38, 45, 49, 42};
    for (uint32_t beat = 0; beat < 8; ++beat) {
      const uint32_t t = 4 + 12 * beat;
      s.note(t, t + 6, 11, 36);
      s.note(t + 3, t + 5, uint8_t(12 + beat % 4), keys[1 + beat % 4]);
    }
    for (uint8_t k = 0; k < 6; ++k) s.note(2 + k, 90, 0, uint8_t(60 + 2 * k));
    all.push_back({"rhythm mode", s});
  }
  {
    // Drums take their channel's bend and 68h/69h shift like melodic notes.
    auto s = organ().controller(0, 0, 0x67, 1).program(0, 11, 1).program(0, 13, 1);
    s.bend(1, 13, 0x2600).note(4, 8, 13, 45).controller(10, 13, 0x68, 40).note(12, 16, 13, 45);
    s.controller(1, 11, 0x69, 30).note(20, 24, 11, 36);
    all.push_back({"drums bent and shifted", s, 2});
  }
  return all;
}

TEST(SequencerVsAdplug, SameNotesOnSmallSongs) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.song.oracle_rule_broken(), "") << "the case itself is outside what AdPlug plays right";
    expect_same_notes(c.song.build(), c.shift_scale);
  }
}

TEST(SequencerVsAdplug, SameNotesOnTheShowsSong) {
  Bytes cmf;
  ASSERT_NO_FATAL_FAILURE(read_stored_song(cmf));
  expect_same_notes(cmf, 1);
}

}  // namespace
}  // namespace fmtest
