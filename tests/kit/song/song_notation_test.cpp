// The notation compiler (song_compile.cpp): song notation in, CMF 1.1 out.
#include "../../tools/cmf_reader.h"
#include "../../tools/subprocess.h"
#include "song/song_compile.h"

#include <gtest/gtest.h>

using namespace tooltest;

namespace {

// One whole line ending in a newline, so each test that puts it first shifts the rest of its
// source down by one. The expected line numbers in CmfErrors count on that.
const std::string patch = "instrument p 01 02 03 04 05 06 07 08 01 02 0C\n";

Bytes compile(const std::string& text) { return mkcmf::compile_song(text, "song.txt"); }

// Only tools::Failure becomes text; any other exception escapes and fails the calling test. Source
// that compiles yields "(no error)", which matches none of the expected messages, so a missing
// error shows up as a failed search.
std::string error_of(const std::string& text) {
  try {
    compile(text);
  } catch (const tools::Failure& e) { return e.what(); }
  return "(no error)";
}

// Little-endian, low byte first, with no bounds check: the caller must know that at + 1 lies
// inside the file.
unsigned word(const Bytes& f, std::size_t at) { return f[at] | (f[at + 1] << 8); }

// (tick, key, on) for the note events, in file order.
struct NoteEvent {
  long tick;
  int channel, key;
  bool on;
  // Memberwise equality is what lets whole vectors of events be compared with one EXPECT_EQ.
  bool operator==(const NoteEvent&) const = default;
};

// GoogleTest prints through this when an event list differs, so a failure shows ticks and keys
// instead of raw bytes.
std::ostream& operator<<(std::ostream& o, const NoteEvent& e) {
  return o << "{" << e.tick << ", ch" << e.channel << ", " << e.key << (e.on ? " on}" : " off}");
}

// Keeps only 9n events, dropping program changes and the end marker. A 9n with velocity 0 counts
// as an off, so an 8n status would vanish from the list instead of passing as a note off.
std::vector<NoteEvent> notes_of(const CmfSong& s) {
  std::vector<NoteEvent> out;
  for (const auto& e : s.events)
    if ((e.status >> 4) == 9) out.push_back({e.tick, e.status & 15, e.data[0], e.data[1] != 0});
  return out;
}

}  // namespace

TEST(CmfVlq, EncodesEdges) {
  // After zero, the values pair the largest that fits a byte count with the smallest that needs
  // one more. Each byte carries 7 bits, high group first, with the top bit set on all but the
  // last: 0x80 is 1 followed by seven zero bits, giving 81 00.
  struct Case {
    std::uint32_t v;
    Bytes want;
  } cases[] = {{0, {0x00}},
               {0x7F, {0x7F}},
               {0x80, {0x81, 0x00}},
               {0x3FFF, {0xFF, 0x7F}},
               {0x4000, {0x81, 0x80, 0x00}},
               {0x1FFFFF, {0xFF, 0xFF, 0x7F}},
               {0x200000, {0x81, 0x80, 0x80, 0x00}},
               {0x0FFFFFFF, {0xFF, 0xFF, 0xFF, 0x7F}}};
  for (const auto& k : cases) {
    EXPECT_EQ(mkcmf::vlq(k.v), k.want) << std::hex << k.v;
    std::size_t pos = 0;
    EXPECT_EQ(read_vlq(k.want, pos), long(k.v));
  }
  // 0x0FFFFFFF fills four 7-bit groups (28 bits), so the next value up has no four-byte form and
  // must throw instead of being cut short.
  EXPECT_THROW(mkcmf::vlq(0x10000000), std::out_of_range);
}

TEST(CmfHeader, FieldsAtTheirOffsets) {
  // Voice a uses the second instrument and voice b the first, so a program number taken from voice
  // order instead of definition order would show up in the C3 and C9 bytes below.
  Bytes f = compile("tps 140\ntempo 100\n" + patch +
                    "instrument q 11 12 13 14 15 16 17 18 03 00 0F\n"
                    "voice a instrument=q channel=3\nvoice b instrument=p channel=9\n"
                    "a: c4\nb: e4\n");
  // ASSERT, not EXPECT, because the reads below index straight into f. 0x48 is the 0x28 header
  // plus two 16-byte instrument records.
  ASSERT_GE(f.size(), 0x48u);
  EXPECT_EQ(std::string(f.begin(), f.begin() + 4), "CTMF");
  EXPECT_EQ(word(f, 0x04), 0x0101u);
  EXPECT_EQ(word(f, 0x06), 0x28u);
  EXPECT_EQ(word(f, 0x08), 0x48u);  // two 16-byte records
  EXPECT_EQ(word(f, 0x0A), 84u);    // 140 * 60 / 100
  EXPECT_EQ(word(f, 0x0C), 140u);
  EXPECT_EQ(word(f, 0x0E), 0u);
  EXPECT_EQ(word(f, 0x10), 0u);
  EXPECT_EQ(word(f, 0x12), 0u);
  for (int c = 0; c < 16; ++c) EXPECT_EQ(f[0x14 + c], (c == 3 || c == 9) ? 1 : 0) << "channel " << c;
  EXPECT_EQ(word(f, 0x24), 2u);
  EXPECT_EQ(word(f, 0x26), 100u);
  // The 11 bytes given in the notation are padded with five zeros to fill the 16-byte record.
  EXPECT_EQ(Bytes(f.begin() + 0x28, f.begin() + 0x38), (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 0x0C, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Bytes(f.begin() + 0x38, f.begin() + 0x43),
            (Bytes{0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 3, 0, 0x0F}));
  // Music: delta 0, program changes in channel order, then notes from tick 1.
  EXPECT_EQ(Bytes(f.begin() + 0x48, f.begin() + 0x4E), (Bytes{0x00, 0xC3, 0x01, 0x00, 0xC9, 0x00}));
  EXPECT_EQ(f[0x4E], 0x01);  // first note one tick in
  EXPECT_EQ(Bytes(f.end() - 3, f.end()), (Bytes{0xFF, 0x2F, 0x00}));
  CmfSong s = read_cmf(f);
  EXPECT_EQ(check_rules(s), "");
  // Defaults: 96 ticks a second, 120 BPM.
  Bytes d = compile(patch + "voice a instrument=p\na: c4\n");
  EXPECT_EQ(word(d, 0x0C), 96u);
  EXPECT_EQ(word(d, 0x0A), 48u);
  EXPECT_EQ(word(d, 0x26), 120u);
  EXPECT_EQ(d[0x14], 1);
}

TEST(CmfMusic, TimesGatesAndNoteOffs) {
  // 120 BPM, 96 ticks a second: a quarter is 48 ticks. Gate 90 keeps 43 of them.
  CmfSong s = read_cmf(compile(patch + "voice a instrument=p\na: c4 d4/8 r/8 e4/4. | c5/2+8\n"));
  ASSERT_EQ(check_rules(s), "");
  std::vector<NoteEvent> want = {{1, 0, 60, true},  {44, 0, 60, false},  {49, 0, 62, true},  {71, 0, 62, false},
                                 {97, 0, 64, true}, {162, 0, 64, false}, {169, 0, 72, true}, {277, 0, 72, false}};
  EXPECT_EQ(notes_of(s), want);
  // The end marker sits at the full written length, tick 289, not at the last note off (277), so
  // the gap after the last note is kept.
  EXPECT_EQ(s.events.back().tick, 1 + 48 + 24 + 24 + 72 + 120);
  // Every note off is 9n kk 00 and the file holds no 8n status.
  Bytes f = compile(patch + "voice a instrument=p velocity=100\na: c4 d4\n");
  CmfSong t = read_cmf(f);
  // events[0] is the program change, so the first note's on and off are at 1 and 2.
  EXPECT_EQ(t.events[1].data, (std::vector<std::uint8_t>{60, 100}));
  EXPECT_EQ(t.events[2].data, (std::vector<std::uint8_t>{60, 0}));
  // This looks at every music byte, not just statuses. It works because the deltas here stay under
  // 128; a longer one would start with a byte such as 0x81 and fail the check wrongly.
  for (std::size_t i = word(f, 8); i < f.size(); ++i) EXPECT_NE(f[i] & 0xF0, 0x80) << i;
  // Full gate: the off and the next on share a tick, off first.
  CmfSong g = read_cmf(compile(patch + "voice a instrument=p gate=100\na: c4 c4 c4\n"));
  ASSERT_EQ(check_rules(g), "");
  // At ticks 49 and 97 the order matters because the key is the same: an on written before the off
  // would be silenced at once.
  std::vector<NoteEvent> legato = {{1, 0, 60, true},   {49, 0, 60, false}, {49, 0, 60, true},
                                   {97, 0, 60, false}, {97, 0, 60, true},  {145, 0, 60, false}};
  EXPECT_EQ(notes_of(g), legato);
}

TEST(CmfMusic, RepeatsOctavesAndVoices) {
  // A note without an octave takes the one last written, so db after c#4 is 61. The octave goes
  // with the letter, before the accidental: cb4 is 60 - 1 = 59 and b#3 is 59 + 1 = 60. Inner
  // repeats unfold first, so c4 [e g]x2 is five notes, then doubled.
  struct Case {
    const char* notes;
    std::vector<int> keys;
  } cases[] = {
      {"[c4/8 d]x3", {60, 62, 60, 62, 60, 62}},
      {"[c4 [e g]x2]", {60, 64, 67, 64, 67, 60, 64, 67, 64, 67}},
      {"c#4 db bb3 b cb4 b#3", {61, 61, 58, 59, 59, 60}},
      {"c0 b7 f#8", {12, 107, 114}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.notes);
    std::string src = patch + "voice a instrument=p\na: " + k.notes + "\n";
    CmfSong s = read_cmf(compile(src));
    ASSERT_EQ(check_rules(s), "");
    std::vector<int> keys;
    for (const auto& n : notes_of(s))
      if (n.on) keys.push_back(n.key);
    EXPECT_EQ(keys, k.keys);
  }
  // A repeat that starts with a rest repeats the rest too.
  CmfSong r = read_cmf(compile(patch + "voice a instrument=p\na: [r/4 c4/4]x2\n"));
  std::vector<long> on_ticks;
  for (const auto& n : notes_of(r))
    if (n.on) on_ticks.push_back(n.tick);
  // The first pass rests from tick 1 to 49 and ends at 97; the second rests again, to 145.
  EXPECT_EQ(on_ticks, (std::vector<long>{49, 145}));
  // Two voices on separate channels, merged by time; the song ends with the longer.
  CmfSong v = read_cmf(compile(patch + "voice a instrument=p\nvoice b instrument=p\na: c4/2\nb: r/4 e4/4 r/1\n"));
  ASSERT_EQ(check_rules(v), "");
  // With no channel given, the voices get 0 and 1 in order. The half note keeps 86 of its 96
  // ticks, so its off at 87 falls between the other voice's on and off.
  EXPECT_EQ(notes_of(v),
            (std::vector<NoteEvent>{{1, 0, 60, true}, {49, 1, 64, true}, {87, 0, 60, false}, {92, 1, 64, false}}));
  EXPECT_EQ(v.events.back().tick, 1 + 48 + 48 + 192);
}

TEST(CmfErrors, NameTheLine) {
  std::string voice = "voice a instrument=p\na: c4\n";
  // 2 x 99 x 99 x 20 = 392,040 notes from one short line.
  std::string big_song = patch + "voice a instrument=p\na: [[[c4/64 d4]x99]x99]x20\n";
  // Positions are line:column, both counted from 1, and point at the offending token. In the
  // too-short case, 19 ticks a second at tempo 600 makes a quarter 1.9 ticks, so a 64th is about
  // 0.12.
  struct Case {
    std::string text;
    std::string expect;
  } cases[] = {
      {"tps 18\n" + patch + voice, "song.txt:1:5: tps must be 19 to 32767"},
      {"tps 32768\n" + patch + voice, "song.txt:1:5: tps must be 19 to 32767"},
      {"tps 0\n" + patch + voice, "song.txt:1:5: tps must be 19"},
      {"tps -5\n" + patch + voice, "song.txt:1:5: tps must be 19"},
      {"tps 96\ntps 96\n" + patch + voice, "song.txt:2:1: tps given twice"},
      {"tempo 29\n" + patch + voice, "song.txt:1:7: tempo must be 30 to 600"},
      {voice, "song.txt:1:9: no instrument named 'p'"},
      {patch + "voice a instrument=p\n", "song.txt:2:1: voice 'a' has no notes"},
      {"tempo 120\n", "song.txt: no instrument defined"},
      {patch, "song.txt: no voice defined"},
      {patch + "voice a instrument=p\na: g8\n", "song.txt:3:4: note 'g8' is outside c-1 to f#8 (MIDI 0-114)"},
      {patch + "voice a instrument=p\na: c4 d4/5\n", "song.txt:3:7: bad note value"},
      {patch + "voice a instrument=p\na: [c4 d4\n", "song.txt:3:4: '[' without ']'"},
      {patch + "voice a instrument=p\na: c4 ]x2\n", "song.txt:3:7: ']' without '['"},
      {patch + "voice a instrument=p\na: [c4]x0\n", "song.txt:3:7: repeat must close"},
      {patch + "voice a instrument=p\nb: c4\n", "song.txt:3:1: no voice named 'b'"},
      {patch + "voice a instrument=p channel=16\na: c4\n", "song.txt:2:22: channel must be 0-15"},
      {patch + "voice a instrument=p channel=2\nvoice b instrument=p channel=2\na: c\nb: c\n",
       "song.txt:3:22: channel 2 is already voice 'a'"},
      {patch + "voice a instrument=p gate=0\na: c4\n", "song.txt:2:22: gate must be 1-100"},
      {"instrument p 01 02 03 04 05 06 07 08 04 02 0C\n" + voice, "song.txt:1:38: waveform byte"},
      {"instrument p 01 02 03 04 05 06 07 08 01 02 1C\n" + voice, "song.txt:1:44: C0h byte"},
      {"instrument p 01 02 03 04 05 06 07 08 01 02\n" + voice, "song.txt:1:1: instrument takes a name and 11"},
      {"instrument p 01 02 03 04 05 06 07 0G 01 02 0C\n" + voice, "song.txt:1:35: register byte '0G'"},
      {patch + patch + voice, "song.txt:2:12: instrument 'p' defined twice"},
      {"tps 19\ntempo 600\n" + patch + "voice a instrument=p\na: c4/64\n",
       "song.txt:5:4: note is shorter than one clock tick"},
      {big_song, "repeats make too many notes"},
      {patch + "voice a instrument=p\na: [[[[c4/1]x99]x99]x99]x99\n", "song is too long"},
      {patch + "voice a instrument=p\na: c4 \xC3\xA9\n", "song.txt:3:7: unexpected character"},
      {"play loud\n", "song.txt:1:1: unknown command 'play'"},
  };
  for (const auto& k : cases) {
    std::string e = error_of(k.text);
    // A substring search, so an expected text may be just the start of the message.
    EXPECT_NE(e.find(k.expect), std::string::npos) << "input:\n" << k.text << "message: " << e;
  }
  std::string instruments;
  for (int i = 0; i < 128; ++i)
    instruments += "instrument i" + std::to_string(i) + " 01 02 03 04 05 06 07 08 01 02 0C\n";
  EXPECT_NE(
      error_of(instruments + "voice a instrument=i0\na: c4\n").find("song.txt:128:1: more than 127 instruments"),
      std::string::npos);
  std::string voices = patch;
  for (int v = 0; v < 10; ++v) voices += "voice v" + std::to_string(v) + " instrument=p\n";
  EXPECT_NE(error_of(voices).find("song.txt:11:1: more than 9 voices"), std::string::npos) << error_of(voices);
}

// Like error_of, but passes the size limit explicitly instead of taking the default.
std::string error_of_limit(const std::string& text, std::size_t limit) {
  try {
    mkcmf::compile_song(text, "song.txt", limit);
  } catch (const tools::Failure& e) { return e.what(); }
  return "(no error)";
}

TEST(CmfErrors, FileMustFitOneSegment) {
  std::string fits = patch + "voice a instrument=p\na: [[e4/64 f4]x50]x40\n";  // 4,000 notes
  // Few enough notes to get past the repeat limit, so the failure comes from the file size.
  std::string huge = patch + "voice a instrument=p\na: [[e4/64 f4]x99]x99\n";  // 19,602 notes
  Bytes f = compile(fits);
  EXPECT_LE(f.size(), kit::cmf::max_file_bytes);
  EXPECT_EQ(check_rules(read_cmf(f)), "");
  // The room the build's driver leaves, by how much it is over, and how
  // much of the song would fit.
  std::string e = error_of(huge);
  EXPECT_NE(e.find(" over the " + tools::with_commas(kit::cmf::max_file_bytes) + " the loader takes"),
            std::string::npos)
      << e;
  EXPECT_NE(e.find(" seconds of it fit at 96 ticks a second"), std::string::npos) << e;
  EXPECT_EQ(mkcmf::compile_song(fits, "song.txt", f.size()), f);  // a limit of its own size still takes it
  // The limit is inclusive: one byte less than the file needs is refused, and the message gives
  // the excess as 1.
  EXPECT_NE(error_of_limit(fits, f.size() - 1).find("1 over the "), std::string::npos);
}
