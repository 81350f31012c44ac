// The MIDI converter as an arranger: which notes its voice plan drops or
// shortens, the channel options, a part of a song cut out, and leniency
// where common MIDI readers are lenient. Songs are played by our sequencer
// and decoded into notes, so what is checked is what the loader sounds.
#include <gtest/gtest.h>

#include <algorithm>

#include "common/tool_io.h"
#include "song/song_cmf.h"
#include "song/song_input.h"
#include "song/voice_plan.h"
#include "song_fixtures.h"

using namespace song_fixtures;
using kit::SongOptions;
using kit::Warnings;
using kit::voices::Note;

namespace {

bool any_contains(const std::vector<std::string>& lines, const std::string& text) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

// A melody (channel 0, high, one note at a time) and a bass (channel 1,
// low) over four bars of 96 ticks; `more` sounds with them.
std::vector<Note> with_melody_and_bass(std::vector<Note> more) {
  std::vector<Note> n;
  for (int b = 0; b < 4; ++b) {
    n.push_back({std::uint64_t(b) * 96, std::uint64_t(b) * 96 + 90, 0, 79 + b, 100});
    n.push_back({std::uint64_t(b) * 96, std::uint64_t(b) * 96 + 90, 1, 36 + b, 100});
  }
  n.insert(n.end(), more.begin(), more.end());
  return n;
}

TEST(VoicePlan, DropsDoublesThenTheLeastProminentAndKeepsMelodyAndBassWhole) {
  // Held notes of other channels under the melody and bass; `voices` leave
  // room for some of them. expected[i]: the end of more[i] (0: dropped).
  struct Case {
    const char* what;
    int voices;
    std::vector<Note> more;
    std::vector<std::uint64_t> expected;
    std::vector<int> priority = {};
  } cases[] = {
      {"room for all", 5, {{0, 384, 2, 60, 80}, {0, 384, 3, 64, 60}, {0, 384, 4, 67, 60}}, {384, 384, 384}},
      {"the octave goes before the softer note",
       4,
       {{0, 384, 2, 60, 90}, {0, 384, 3, 72, 90}, {0, 384, 4, 64, 40}},
       {384, 0, 384}},
      {"the unison goes too", 4, {{0, 384, 2, 60, 90}, {0, 384, 3, 60, 90}, {0, 384, 4, 64, 40}}, {384, 0, 384}},
      {"no doubles: the softest part goes",
       4,
       {{0, 384, 2, 60, 90}, {0, 384, 3, 64, 40}, {0, 384, 4, 67, 70}},
       {384, 0, 384}},
      {"a note that half fits is shortened", 3, {{0, 384, 2, 60, 80}, {200, 384, 3, 64, 90}}, {200, 384}},
      {"less than half: dropped", 3, {{0, 384, 2, 60, 40}, {20, 384, 3, 64, 90}}, {0, 384}},
      {"a priority list keeps its channel whole", 3, {{0, 384, 2, 60, 40}}, {384}, {2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kit::voices::Settings s;
    s.voices = c.voices;
    s.priority = c.priority;
    std::vector<Note> notes = with_melody_and_bass(c.more);
    kit::voices::Plan p = kit::voices::plan(notes, s);
    for (std::size_t i = 0; i < c.more.size(); ++i) EXPECT_EQ(p.end[8 + i], c.expected[i]) << "note " << i;
    // Melody and bass whole, unless a priority list names another channel
    // first: then the bass, ranked after it, gives way.
    for (std::size_t i = 0; i < 8; ++i)
      if (c.priority.empty() || notes[i].channel == 0) {
        EXPECT_EQ(p.end[i], notes[i].end) << "melody/bass note " << i;
      }
    // Never more notes at once than voices.
    for (std::uint64_t t = 0; t < 384; ++t) {
      int sounding = 0;
      for (std::size_t i = 0; i < notes.size(); ++i) sounding += p.end[i] && notes[i].start <= t && t < p.end[i];
      ASSERT_LE(sounding, c.voices) << "at " << t;
    }
  }
}

TEST(VoicePlan, FindsTheMelodyAndBassByTheirLines) {
  // Bass on channel 5 (a low single line), melody on channel 7 (the highest
  // single line), a chord part on 2: the roles do not depend on channel
  // numbers.
  std::vector<Note> n;
  for (int b = 0; b < 8; ++b) {
    std::uint64_t at = std::uint64_t(b) * 48;
    n.push_back({at, at + 40, 5, 33 + b % 3, 90});
    n.push_back({at, at + 40, 7, 74 + b % 4, 90});
    n.push_back({at, at + 40, 9, 62 + b % 2, 90});
    for (int k : {60, 64, 67}) n.push_back({at, at + 44, 2, k, 90});
  }
  kit::voices::Settings s;
  s.voices = 4;
  kit::voices::Plan p = kit::voices::plan(n, s);
  EXPECT_EQ(p.channels[5].role, kit::voices::Role::bass);
  EXPECT_EQ(p.channels[7].role, kit::voices::Role::melody);
  EXPECT_EQ(p.channels[5].dropped + p.channels[5].shortened, 0);
  EXPECT_EQ(p.channels[7].dropped + p.channels[7].shortened, 0);
  EXPECT_EQ(p.dropped(), 8 * 2);  // of the four others at a time, two fit
}

// Four channels of held chords and a melody: the converter's options.
Bytes busy_song() {
  Track t;
  t.program(0, 0, 80).program(0, 1, 33).program(0, 2, 88).program(0, 3, 48);
  // Melody and bass double none of the chords' notes (C E G, G B D F); the
  // strings' G doubles the pad's an octave down.
  const int melody[4] = {73, 75, 78, 80}, bass[4] = {37, 39, 42, 44};
  for (int b = 0; b < 4; ++b) {
    t.on(b ? 4 : 0, 0, melody[b])
        .on(0, 1, bass[b])
        .on(0, 2, 60)
        .on(0, 2, 64)
        .on(0, 2, 67)
        .on(0, 3, 55)
        .on(0, 3, 59)
        .on(0, 3, 62)
        .on(0, 3, 65)
        .on(0, 9, 36);
    t.off(92, 0, melody[b])
        .off(0, 1, bass[b])
        .off(0, 2, 60)
        .off(0, 2, 64)
        .off(0, 2, 67)
        .off(0, 3, 55)
        .off(0, 3, 59)
        .off(0, 3, 62)
        .off(0, 3, 65)
        .off(0, 9, 36);
  }
  return smf(0, 96, {t.end()});
}

TEST(SongFromMidi, ChannelsPriorityAndRhythmOptionsChooseWhatSounds) {
  tooltest::ScratchDir s;
  std::string path = s.write("busy.mid", busy_song());
  struct Case {
    const char* what;
    SongOptions options;
    int melodic, drums;  // notes played
    const char* detail;  // a line -v shows
  };
  SongOptions only_two;
  only_two.channels = {0, 1};
  SongOptions no_rhythm;
  no_rhythm.rhythm = false;
  SongOptions strings_first;
  strings_first.priority = {3};
  const Case cases[] = {
      {"as it comes: six voices beside the drums; the double, then the strings",
       {},
       4 * 6,
       4,
       "channel 4 (part, program 48): 16 notes, 12 dropped, 0 shortened"},
      {"two channels", only_two, 4 * 2, 0, "channel 2 (bass, program 33): 4 notes, 0 dropped, 0 shortened"},
      {"no rhythm: nine voices, no drums", no_rhythm, 4 * 9, 0,
       "channel 3 (part, program 88): 12 notes, 0 dropped"},
      {"the strings first", strings_first, 4 * 6, 4,
       "channel 4 (part, program 48): 16 notes, 0 dropped, 0 shortened"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Warnings w;
    std::vector<std::string> details;
    Bytes f = kit::read_song(path, c.options, w, &details);
    int melodic = 0, drums = 0;
    for (const auto& n : play(f)) (n.is_drum() ? drums : melodic)++;
    EXPECT_EQ(melodic, c.melodic);
    EXPECT_EQ(drums, c.drums);
    std::string all;
    for (const auto& d : details) all += d + "\n";
    EXPECT_TRUE(any_contains(details, c.detail)) << all;
    EXPECT_FALSE(any_contains(w, "the driver cuts the oldest note"));
  }
}

TEST(SongFromMidi, AWindowOfTheSongEndsEveryNoteAtTheCut) {
  // Four one-second notes, each 0.9 s long; a held pad through it all.
  Track t;
  t.program(0, 0, 0).on(0, 1, 48);
  for (int n = 0; n < 4; ++n) t.on(n ? 19 : 0, 0, 60 + n).off(173, 0, 60 + n);
  t.off(19, 1, 48).end();
  tooltest::ScratchDir s;
  std::string path = s.write("four.mid", smf(0, 96, {t}));  // 192 ticks a second at 120 BPM
  SongOptions cut;
  cut.from = 1.5;
  cut.length = 2;
  Warnings w;
  Bytes f = kit::read_song(path, cut, w);
  auto notes = play(f);
  // The third and fourth notes from 0.5 s and 1.5 s; the fourth ends at the
  // cut, 2 s, like the pad (which started before the window: not played).
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_NEAR(notes[0].pitch, 62, 0.05);
  EXPECT_EQ(notes[0].start, 2u + 48);
  EXPECT_NEAR(notes[1].pitch, 63, 0.05);
  EXPECT_EQ(notes[1].start, 2u + 144);
  EXPECT_EQ(*notes[1].end, 2u + 192);
  // The song ends there, and restarts from it as usual.
  EXPECT_EQ(kit::cmf::read_music(f, f[kit::cmf::at_music] | f[kit::cmf::at_music + 1] << 8).end_tick, 1u + 192);

  SongOptions late;
  late.from = 9;
  EXPECT_NE(failure_of(path, late).find(path + ": --from 9: the song is only 4 seconds long"), std::string::npos)
      << failure_of(path, late);
}

TEST(SongFromMidi, RunningStatusAcrossMetaAndSysexIsReadWithAWarning) {
  // Note on, a text meta event, then the note off as a bare data pair
  // (running status); again after a sysex.
  Track t;
  t.program(0, 0, 0)
      .on(0, 0, 60)
      .meta(0, 0x01, {'x'})
      .raw({0x60, 0x3C, 0x00})
      .sysex(0, {0x7E, 0xF7})
      .raw({0x00, 0x3E, 0x50})
      .off(96, 0, 62)
      .end();
  tooltest::ScratchDir s;
  std::string path = s.write("lenient.mid", smf(0, 96, {t}));
  Warnings w;
  auto notes = play(kit::read_song(path, {}, w));
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(*notes[0].end, 2u + 48);
  EXPECT_NEAR(notes[1].pitch, 62, 0.05);
  EXPECT_TRUE(any_contains(w, path + ": track 1: running status carried across a meta or sysex event 2 times"));

  // A bare data byte with no status at all is still refused, naming the
  // track and the offset in it and in the file.
  Track bad;
  bad.raw({0x00, 0x3C, 0x40}).end();
  Track first;
  first.end();
  std::string bad_path = s.write("bad.mid", smf(1, 96, {first, bad}));
  // Header 14, track 1 (8 + 4), track 2's header 8; in it the delta before
  // the stray byte.
  EXPECT_NE(failure_of(bad_path).find(": track 2, byte 1 of the track (byte 35 of the file): data byte 3Ch"),
            std::string::npos)
      << failure_of(bad_path);
}

}  // namespace
