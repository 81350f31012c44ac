// The FM driver's functions on the emulated PC with a Sound Blaster at 220h:
// called through the loader's own wrappers once the show has started the
// music (markers, pause and resume, transpose, stop, the system clock, the
// channel table, direct register access, and each function's answer when it
// cannot act), and entered from a small guest program that loads the
// driver image itself, to see that the far-call entry and the INT 8 handler
// give back every register and that the handler never runs inside itself.
#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include "../../pcsim/elf_symbols.h"
#include "../../pcsim/sound/opl_notes.h"
#include "../fmdriver/cmf_builder.h"
#include "../pcsim/pcsim_test_progs.h"
#include "host_player.h"
#include "loader_harness.h"

namespace loader_test {
namespace {

using Bytes = std::vector<uint8_t>;
using pcsim::OplNote;
using pcsim::StopReason;

constexpr uint16_t kSongDivisor = 12428;  // the songs below: 96 ticks a second
constexpr double kTickNs = kSongDivisor * 1e9 / kPitHz;

// ---------------------------------------------------------------- songs

// A CMF file: the header, one sustained instrument, events at absolute song
// ticks (kept in the order given within a tick) and, unless left out, the
// end mark FF 2F 00 after the last event.
struct Song {
  std::vector<std::pair<uint32_t, Bytes>> events;
  bool end_mark = true;

  Song& at(uint32_t tick, Bytes bytes) {
    events.push_back({tick, std::move(bytes)});
    return *this;
  }
  Song& note(uint32_t on, uint32_t off, uint8_t channel, uint8_t key, uint8_t velocity = 127) {
    at(on, {uint8_t(0x90 | channel), key, velocity});
    return at(off, {uint8_t(0x90 | channel), key, 0});
  }
  // A note on `channel` every `every` ticks from `first`, each held half the time.
  Song& beat(uint8_t channel, uint8_t key, uint32_t first, uint32_t every, unsigned count) {
    for (unsigned i = 0; i < count; ++i) note(first + i * every, first + i * every + every / 2, channel, key);
    return *this;
  }

  Bytes cmf() const {
    Bytes out(0x28, 0);
    const char magic[] = "CTMF";
    std::copy(magic, magic + 4, out.begin());
    out[4] = 0x01, out[5] = 0x01;
    auto word = [&](size_t at, uint16_t v) { out[at] = uint8_t(v), out[at + 1] = uint8_t(v >> 8); };
    word(0x06, 0x28);       // instruments
    word(0x08, 0x28 + 16);  // music
    word(0x0A, 48);         // ticks per quarter note
    word(0x0C, 96);         // ticks per second
    word(0x24, 1);          // one instrument
    word(0x26, 120);
    // The sequencer tests' sine organ, its record padded to 16 bytes.
    Bytes organ(fmtest::kOrgan.begin(), fmtest::kOrgan.end());
    organ.resize(16, 0);
    out.insert(out.end(), organ.begin(), organ.end());
    auto sorted = events;
    std::stable_sort(sorted.begin(), sorted.end(), [](auto& a, auto& b) { return a.first < b.first; });
    uint32_t now = 0;
    for (const auto& [tick, bytes] : sorted) {
      fmtest::put_vlq(out, tick - now);
      now = tick;
      out.insert(out.end(), bytes.begin(), bytes.end());
    }
    if (end_mark) out.insert(out.end(), {0x00, 0xFF, 0x2F, 0x00});
    return out;
  }
};

// Every melodic voice on program 0 (the organ).
Song organ_song() {
  Song s;
  for (uint8_t ch = 0; ch < 4; ++ch) s.at(0, {uint8_t(0xC0 | ch), 0});
  return s;
}

bool same_pitch(const OplNote& a, const OplNote& b) { return a.block == b.block && a.fnum == b.fnum; }

Bytes controller(uint8_t channel, uint8_t number, uint8_t value) {
  return {uint8_t(0xB0 | channel), number, value};
}

// ---------------------------------------------------------------- the show

// Emulated time passes in the steps of the picture draw: its 3,200 bank
// switches come about every 1.4 ms on an 8 MHz CPU, over 4.4 s (the song
// clock runs on the PIT, whatever the CPU). Tests stop there, call the
// loader's functions with interrupts disabled (between two song ticks)
// and go on.
constexpr double kCpuMhz = 8;
constexpr uint64_t kDrawEndsNs = 4'200'000'000;

class MusicDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = config_for(AdapterFamily::vesa);
    c.sound.kind = pcsim::SoundConfig::Kind::sound_blaster;
    c.sound.base = 0x220;
    c.cpu_mhz = kCpuMhz;
    m = boot(c);
    // The driver is started and the stored song plays as the draw begins.
    ASSERT_EQ(m->run_until("draw_picture"), StopReason::breakpoint);
    ASSERT_EQ(m->function_entries("play_song"), 1u);
    ASSERT_EQ(status(), 0xFF);
  }

  uint32_t call_masked(const std::string& function, std::vector<uint32_t> args) {
    bool was = m->interrupt_flag();
    m->set_interrupt_flag(false);
    uint32_t r = m->call(function, std::move(args));
    m->set_interrupt_flag(was);
    return r;
  }
  uint16_t call(const std::string& function, std::vector<uint32_t> args = {}) {
    return uint16_t(call_masked(function, std::move(args)));
  }
  // On to the first bank switch at or after `ms` from now.
  void advance_ms(double ms) {
    if (ms <= 0) return;
    uint64_t until = m->time_ns() + uint64_t(ms * 1e6);
    ASSERT_LT(until, kDrawEndsNs) << "the draw ends before that";
    while (m->time_ns() < until) ASSERT_EQ(m->run_until("bank_switch"), StopReason::breakpoint);
  }
  void advance_ticks(double ticks) { advance_ms(ticks * kTickNs / 1e6); }

  uint8_t status() { return m->peek8(m->linear_of("sound_state", 0)); }
  uint16_t driver_segment() { return m->peek16(m->linear_of("sound_state", 9)); }
  uint32_t song_linear() {
    return m->peek16(m->linear_of("song_ptr", 2)) * 16u + m->peek16(m->linear_of("song_ptr"));
  }

  // The stored song stopped, `song` written over it, and started again by the
  // loader's play_song (reset, song clock, instruments, start).
  void play(const Song& song) {
    call("stop_song");
    poke_song(song.cmf(), song_linear());
    call("play_song");
    started_ns = m->time_ns();
  }
  void poke_song(const Bytes& cmf, uint32_t linear) {
    uint32_t stored = song_linear();
    ASSERT_GE(linear, stored);
    ASSERT_LE(linear + cmf.size(), stored + m->symbol_offset("song_size")) << "larger than the stored song";
    for (size_t i = 0; i < cmf.size(); ++i) m->poke8(uint32_t(linear + i), cmf[i]);
  }

  // A far pointer returned by a loader function: g++ returns the struct
  // through a hidden pointer in EAX, here the far end of the program's stack
  // (8 KB below its top), which its calls never reach.
  pcsim::FarPtr far_result(const std::string& function) {
    uint32_t at = m->symbol_offset("__bss_end");
    call_masked(function, {at});
    uint32_t lin = m->program_segment() * 16u + at;
    return {m->peek16(lin), m->peek16(lin + 2)};
  }

  // Melodic key-ons (decoded from the chip log) from `from_ns` on.
  std::vector<OplNote> notes_from(uint64_t from_ns) {
    std::vector<OplNote> out;
    for (const auto& n : pcsim::decode_opl_notes(m->opl_writes()))
      if (n.start >= from_ns && !n.is_drum()) out.push_back(n);
    return out;
  }
  std::vector<OplNote> notes_between(uint64_t from_ns, uint64_t to_ns) {
    auto n = notes_from(from_ns);
    n.erase(std::remove_if(n.begin(), n.end(), [&](const OplNote& x) { return x.start >= to_ns; }), n.end());
    return n;
  }
  // Notes still keyed at the end of the log.
  size_t sounding() {
    size_t k = 0;
    for (const auto& n : pcsim::decode_opl_notes(m->opl_writes())) k += !n.end.has_value();
    return k;
  }
  uint32_t bios_ticks() { return loader_test::bios_ticks(*m); }

  std::unique_ptr<Machine> m;
  uint64_t started_ns = 0;
};

// ---------------------------------------------------------------- answers

// The driver's answers through the loader's wrappers, in the order given:
// each state the song can be in, and what every function that reports
// something says there.
struct Answer {
  const char* call;
  std::optional<uint16_t> ax;  // none: a wrapper without a result
};

TEST_F(MusicDriver, EachFunctionAnswersForTheStateTheSongIsIn) {
  // clang-format off
  const std::vector<Answer> script = {
      {"driver_version", 0x0100},
      {"resume_song", 1},  // playing, nothing paused
      {"pause_song", 0},
      {"pause_song", 1},   // paused: nothing plays
      {"resume_song", 0},
      {"resume_song", 1},
      {"pause_song", 0},
      {"stop_song", {}},   // a stop while paused ends the pause too
      {"resume_song", 1},
      {"pause_song", 1},   // stopped: nothing plays
      {"driver_version", 0x0100},
      {"play_song", {}},
      {"pause_song", 0},
      {"resume_song", 0},
  };
  // clang-format on
  for (const auto& step : script) {
    SCOPED_TRACE(step.call);
    uint16_t ax = call(step.call);
    if (step.ax) { EXPECT_EQ(ax, *step.ax); }
    advance_ms(20);
  }
}

// ---------------------------------------------------------------- status byte

// The status byte: FFh from the start, a marker's value at controller 66h
// (a value of 0 is no marker), 0 at the end: the end mark, or the block
// running past the end of its 64 KB segment without one. Every voice is
// silent at the end.
struct EndCase {
  const char* name;
  bool end_mark;
  bool at_segment_end;  // the music block's last byte at offset FFFFh
};

class SongStatus : public MusicDriver, public ::testing::WithParamInterface<EndCase> {};

TEST_P(SongStatus, MarkersThenZeroAtTheEnd) {
  Song s = organ_song();
  s.beat(0, 60, 1, 6, 8);  // notes on ticks 1 .. 43, offs up to 46
  s.at(20, controller(0, 0x66, 5));
  s.at(30, controller(3, 0x66, 0));  // not a marker
  s.at(40, controller(1, 0x66, 9));
  s.at(44, {0x92, 64, 127});         // no note off: sounding when the song ends
  s.at(60, controller(3, 0x66, 0));  // the last event
  s.end_mark = GetParam().end_mark;
  Bytes cmf = s.cmf();
  if (GetParam().at_segment_end) {
    // Where the song lies, at an address that puts its last byte at FFFFh
    // of the segment play_song reads it from.
    uint32_t stored = song_linear();
    uint32_t tail = 0x10000 - uint32_t(cmf.size());
    uint32_t linear = stored + ((tail - stored) & 15);
    uint16_t segment = uint16_t((linear - tail) >> 4);
    ASSERT_EQ(segment * 16u + tail, linear);
    call("stop_song");
    poke_song(cmf, linear);
    m->poke16(m->linear_of("song_ptr"), uint16_t(tail));
    m->poke16(m->linear_of("song_ptr", 2), segment);
    call("play_song");
    started_ns = m->time_ns();
  } else {
    play(s);
  }
  struct Probe {
    double tick;
    uint8_t status;
  };
  for (auto p : {Probe{10, 0xFF}, Probe{25, 5}, Probe{35, 5}, Probe{45, 9}, Probe{55, 9}}) {
    advance_ms(p.tick * kTickNs / 1e6 - double(m->time_ns() - started_ns) / 1e6);
    EXPECT_EQ(status(), p.status) << "at tick " << p.tick;
  }
  // The last note (tick 44) ends with the song, at tick 60: at the end mark
  // or where the block runs out just after that tick's event.
  EXPECT_EQ(sounding(), 1u);
  advance_ticks(10);
  EXPECT_EQ(status(), 0);
  EXPECT_EQ(sounding(), 0u);
  EXPECT_EQ(notes_from(started_ns).size(), 9u);
  EXPECT_EQ(call("pause_song"), 1);  // nothing plays any more
}

INSTANTIATE_TEST_SUITE_P(Ends, SongStatus,
                         ::testing::Values(EndCase{"end_mark", true, false},
                                           EndCase{"end_mark_at_segment_end", true, true},
                                           EndCase{"segment_end_without_mark", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- pause

// Paused: every voice silent at once, no key-on while held, and the song
// goes on from where it was: the next note comes later by the time held.
TEST_F(MusicDriver, PauseHoldsTheSongSilentAndResumeGoesOnFromThere) {
  Song s = organ_song();
  s.beat(0, 60, 2, 8, 12);  // on at 2, 10, 18, ...; each held 4 ticks
  s.note(2, 90, 1, 67);     // held throughout
  play(s);
  advance_ticks(12);  // just after the key-on at tick 10
  ASSERT_EQ(sounding(), 2u);
  const uint64_t paused_at = m->time_ns();
  const auto before = notes_from(started_ns);
  ASSERT_EQ(before.size(), 3u);
  ASSERT_EQ(call("pause_song"), 0);
  EXPECT_EQ(sounding(), 0u) << "voices still keyed when paused";
  advance_ticks(30);
  EXPECT_TRUE(notes_from(paused_at).empty()) << "a key-on while paused";
  EXPECT_EQ(status(), 0xFF);
  const uint64_t held_ns = m->time_ns() - paused_at;
  ASSERT_EQ(call("resume_song"), 0);
  advance_ticks(20);
  const auto after = notes_from(paused_at);
  ASSERT_GE(after.size(), 2u);
  // The note due at tick 18 comes 8 ticks after the one at 10, plus the hold.
  double gap_ticks = double(after[0].start - before.back().start - held_ns) / kTickNs;
  EXPECT_NEAR(gap_ticks, 8, 1.0);
  EXPECT_NEAR(double(after[1].start - after[0].start) / kTickNs, 8, 0.5);
  // Only the beat's notes: the held one is not struck again.
  for (const auto& n : after) EXPECT_TRUE(same_pitch(n, before.back())) << pcsim::describe(n);
}

// ---------------------------------------------------------------- transpose

// Transpose by octaves: the next key-on's block moves by as many octaves
// with the same F-number, and a note sounding at the call is retuned so too.
struct TransposeCase {
  const char* name;
  int16_t semitones;
  int block_change;
};

class Transpose : public MusicDriver, public ::testing::WithParamInterface<TransposeCase> {};

TEST_P(Transpose, NextKeyOnAndSoundingNotesMoveByWholeOctaves) {
  const auto& c = GetParam();
  Song s = organ_song();
  s.beat(0, 60, 2, 8, 6);  // short notes, C4
  s.note(3, 60, 1, 55);    // G3 held across the call
  play(s);
  advance_ticks(6);
  auto before = notes_from(started_ns);
  ASSERT_EQ(before.size(), 2u);
  const uint64_t at = m->time_ns();
  call("transpose_song", {uint32_t(uint16_t(c.semitones))});
  advance_ticks(6);
  auto after = notes_from(at);
  ASSERT_FALSE(after.empty());
  const OplNote& first = before[0];
  EXPECT_EQ(after[0].block, first.block + c.block_change);
  EXPECT_EQ(after[0].fnum, first.fnum);
  // The held note: retuned at the call.
  const OplNote& held = before[1];
  auto all = notes_from(started_ns);
  auto it = std::find_if(all.begin(), all.end(), [&](const OplNote& n) { return n.start == held.start; });
  ASSERT_NE(it, all.end());
  ASSERT_FALSE(it->bends.empty()) << "the sounding note kept its pitch";
  EXPECT_EQ(it->bends.back().block, held.block + c.block_change);
  EXPECT_EQ(it->bends.back().fnum, held.fnum);
  EXPECT_LT(it->bends.back().time, at + 1'000'000);
}

INSTANTIATE_TEST_SUITE_P(Octaves, Transpose,
                         ::testing::Values(TransposeCase{"up_one", 12, 1}, TransposeCase{"down_two", -24, -2}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- stop

// A stop silences every voice at once, writes 0 to the status byte and
// nothing plays after it; a second stop changes nothing; play_song starts
// the song afresh from its first note.
TEST_F(MusicDriver, StopSilencesAtOnceAndASecondStartBeginsAgain) {
  Song s = organ_song();
  s.beat(0, 60, 2, 8, 20);
  s.note(2, 150, 1, 67);
  play(s);
  advance_ticks(20);
  ASSERT_EQ(sounding(), 2u);
  const uint64_t stopped_at = m->time_ns();
  call("stop_song");
  EXPECT_EQ(status(), 0);
  EXPECT_EQ(sounding(), 0u);
  const size_t writes = m->opl_writes().size();
  call("stop_song");
  EXPECT_EQ(m->opl_writes().size(), writes) << "a second stop wrote to the chip";
  advance_ticks(30);
  EXPECT_TRUE(notes_from(stopped_at).empty());
  EXPECT_EQ(m->opl_writes().size(), writes) << "chip writes after the stop";

  const uint64_t restart = m->time_ns();
  call("play_song");
  EXPECT_EQ(status(), 0xFF);
  advance_ticks(5);
  auto again = notes_from(restart);
  ASSERT_EQ(again.size(), 2u);  // the two notes of tick 2
  // Tick 2 is played on the third timer interrupt after the start.
  EXPECT_NEAR(double(again[0].start - restart) / kTickNs, 2.5, 0.6);
}

// A start while a song is active changes nothing (function 6 answers 1 and
// the reset before it, function 8, answers 1 too): the song goes on at its
// place with its transpose and channel levels; after a stop the same start
// sequence resets both.
TEST_F(MusicDriver, StartAndResetWhileActiveChangeNothing) {
  Song s = organ_song();
  s.beat(0, 60, 2, 8, 30);
  s.beat(1, 64, 6, 8, 30);
  s.at(10, controller(0, 0x66, 7));
  play(s);
  advance_ticks(12);
  ASSERT_EQ(status(), 7);
  const auto first = notes_from(started_ns);
  ASSERT_EQ(first.size(), 3u);  // ticks 2, 6, 10
  call("transpose_song", {12});
  call("set_channel_table_entry", {1, 0});
  const uint64_t again = m->time_ns();
  call("play_song");
  EXPECT_EQ(status(), 7) << "the start was not refused";
  advance_ticks(18);
  auto later = notes_from(again);
  ASSERT_EQ(later.size(), 2u) << "channel 1 is muted: only tick 18 and 26 of channel 0";
  EXPECT_EQ(later[0].block, first[0].block + 1) << "the transpose was reset";
  EXPECT_NEAR(double(later[0].start - first[2].start) / kTickNs, 8, 1.0) << "the song started over";
  auto table = far_result("channel_table");
  EXPECT_EQ(m->peek8(table.segment * 16u + table.offset + 1), 0);

  call("stop_song");
  const uint64_t fresh = m->time_ns();
  call("play_song");  // the reset now acts: levels 127, transpose 0
  advance_ticks(8);
  auto restarted = notes_from(fresh);
  ASSERT_EQ(restarted.size(), 2u);  // ticks 2 and 6: both channels
  EXPECT_EQ(restarted[0].block, first[0].block);
  EXPECT_EQ(restarted[0].fnum, first[0].fnum);
  EXPECT_EQ(m->peek8(table.segment * 16u + table.offset + 1), 127);
}

// ---------------------------------------------------------------- system clock

// Function 3: the rate at which the BIOS's INT 8 is called, whatever the
// song clock; one call a tick at most. Function -2 leaves the PIT at that
// divisor (FFFFh: the BIOS's 65536) and the vector as it was.
struct ClockCase {
  const char* name;
  uint16_t divisor;
  double bios_hz;
  uint32_t pit_after_close;
};

class SystemClock : public MusicDriver, public ::testing::WithParamInterface<ClockCase> {};

TEST_P(SystemClock, BiosHandlerCalledAtItsRateAndPitGivenBackAtIt) {
  const auto& c = GetParam();
  call("set_system_clock", {c.divisor});
  advance_ms(50);
  const uint32_t t0 = bios_ticks();
  const uint64_t ns0 = m->time_ns();
  advance_ms(2000);
  double seconds = double(m->time_ns() - ns0) / 1e9;
  EXPECT_NEAR(bios_ticks() - t0, c.bios_hz * seconds, 1.5);

  call("close_fm_driver");
  EXPECT_EQ(m->vector(8), m->vector_at_start(8));
  std::vector<uint32_t> loads;
  for (const auto& load : pit_loads(*m)) loads.push_back(load.divisor);
  ASSERT_EQ(loads.size(), 2u);
  EXPECT_EQ(loads[0], kSongDivisor);
  EXPECT_EQ(loads[1], c.pit_after_close);
  EXPECT_EQ(sounding(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Divisors, SystemClock,
    ::testing::Values(ClockCase{"bios_18_2_hz", 0xFFFF, kPitHz / 65536, 65536},
                      ClockCase{"double_rate", 0x8000, kPitHz / 0x8000, 0x8000},
                      ClockCase{"song_clock_rate", kSongDivisor, kPitHz / kSongDivisor, kSongDivisor},
                      ClockCase{"faster_than_the_song_clock", 5000, kPitHz / kSongDivisor, 5000}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- channel levels

// Function 12: sixteen level bytes in the driver's block, 127 by default;
// a level is applied at each note-on: 0 plays no key-on at all, a lower one
// a quieter carrier (a higher total level).
struct LevelCase {
  const char* name;
  uint8_t level;
  bool keyed;
  bool quieter;
};

class ChannelLevel : public MusicDriver, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(ChannelLevel, AppliedAtTheNextNoteOn) {
  const auto& c = GetParam();
  auto table = far_result("channel_table");
  EXPECT_EQ(table.segment, driver_segment());
  for (unsigned i = 0; i < 16; ++i) EXPECT_EQ(m->peek8(table.segment * 16u + table.offset + i), 127) << i;

  Song s = organ_song();
  s.beat(2, 60, 2, 8, 6);  // the channel whose level changes
  s.beat(3, 67, 4, 8, 6);  // a neighbour that keeps 127
  play(s);
  advance_ticks(7);
  auto first = notes_from(started_ns);
  ASSERT_EQ(first.size(), 2u);
  call("set_channel_table_entry", {2, c.level});
  EXPECT_EQ(m->peek8(table.segment * 16u + table.offset + 2), c.level);
  const uint64_t at = m->time_ns();
  advance_ticks(16);
  auto later = notes_from(at);
  unsigned own = 0, neighbour = 0;
  for (const auto& n : later) {
    if (n.fnum == first[0].fnum) {
      ++own;
      if (c.quieter) {
        EXPECT_GT(n.attenuation, first[0].attenuation);
      } else {
        EXPECT_EQ(n.attenuation, first[0].attenuation);
      }
    } else {
      ++neighbour;
      EXPECT_EQ(n.attenuation, first[1].attenuation);
    }
  }
  EXPECT_EQ(own, c.keyed ? 2u : 0u);
  EXPECT_EQ(neighbour, 2u);
}

INSTANTIATE_TEST_SUITE_P(Levels, ChannelLevel,
                         ::testing::Values(LevelCase{"full", 127, true, false}, LevelCase{"half", 64, true, true},
                                           LevelCase{"muted", 0, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- registers

// Function 14: the register's value from the driver's copy (what the chip
// was last given), and with a write flag (old & ~mask) | (value & mask) to
// the chip; registers above F5h answer FFFFh and are never written.
struct RegisterStep {
  uint16_t write, reg, value, mask;
  std::optional<uint16_t> answer;  // none: the chip log's value for the register
  std::optional<uint8_t> written;  // the one chip write this step makes
};

TEST_F(MusicDriver, RegisterAccessAnswersTheOldValueAndWritesTheMaskedOne) {
  const std::vector<RegisterStep> steps = {
      {0, 0x01, 0, 0, {}, {}},
      {0, 0xBD, 0, 0, {}, {}},
      {0, 0x43, 0, 0, {}, {}},
      {0, 0xA0, 0, 0, {}, {}},
      {0, 0xB0, 0, 0, {}, {}},
      {0, 0xF5, 0, 0, {}, {}},
      {1, 0x08, 0xC0, 0x40, 0x00, 0x40},
      {1, 0x08, 0x80, 0x80, 0x40, 0xC0},
      {1, 0x08, 0x3F, 0x40, 0xC0, 0x80},
      {0, 0x08, 0xFF, 0xFF, 0x80, {}},
      {1, 0xF6, 0xFF, 0xFF, 0xFFFF, {}},
      {0, 0x100, 0, 0, 0xFFFF, {}},
      {1, 0xFFFF, 0xFF, 0xFF, 0xFFFF, {}},
  };
  advance_ticks(20);  // the stored song under way
  for (const auto& st : steps) {
    SCOPED_TRACE(testing::Message() << "register " << std::hex << st.reg << " write " << st.write);
    std::optional<uint8_t> chip;
    for (const auto& w : m->opl_writes())
      if (w.reg == st.reg) chip = w.value;
    size_t before = m->opl_writes().size();
    uint16_t got = call("driver_function_14", {st.write, st.reg, st.value, st.mask});
    EXPECT_EQ(got, st.answer ? *st.answer : chip.value_or(0));
    std::vector<uint8_t> written;
    for (size_t i = before; i < m->opl_writes().size(); ++i)
      if (m->opl_writes()[i].reg == uint8_t(st.reg)) written.push_back(m->opl_writes()[i].value);
    EXPECT_EQ(written, st.written ? std::vector<uint8_t>{*st.written} : std::vector<uint8_t>{});
  }
}

// ---------------------------------------------------------------- the guest

// The driver image entered from tests/pcsim/progs/fmdriver_calls.asm: a
// script of steps (far calls with sentinel registers, HLT rounds, the INT 1Ch
// hook) and a record of the registers after each.

enum StepKind : uint16_t { far_call = 0, idle = 1, hook_user_tick = 2, unhook_user_tick = 3, hook_key_tick = 4 };

struct Regs {
  uint32_t eax, ebx, ecx, edx, esi, edi, ebp, esp;
  uint16_t ds, es, fs, gs, flags, ss_or_kind;
};

constexpr uint16_t kCF = 0x0001, kDF = 0x0400;
// OF DF IF SF ZF AF PF and the always-set bit 1: flags a caller might have.
constexpr uint16_t kSentinelFlags = 0x0ED6;

// Every register of step `i` a distinct value; the arguments in the low words.
Regs sentinels(unsigned i, int16_t function, uint16_t ax, uint16_t cx, uint16_t dx, uint16_t di, bool carry) {
  auto hi = [&](uint32_t tag) { return (tag + i) << 16; };
  // clang-format off
  return Regs{hi(0xA5A0) | ax, hi(0xB5B0) | uint16_t(function), hi(0xC5C0) | cx, hi(0xD5D0) | dx,
              hi(0x5150) | (0x5100 + i), hi(0xD1D0) | di, hi(0xB9B0) | (0xB900 + i), hi(0x5A50),
              uint16_t(0x1230 + i), uint16_t(0x2340 + i), uint16_t(0x3450 + i), uint16_t(0x4560 + i),
              uint16_t(kSentinelFlags | (carry ? kCF : 0)), far_call};
  // clang-format on
}

class DriverGuest {
 public:
  explicit DriverGuest(pcsim::MachineConfig c = {}) {
    c.sound.kind = pcsim::SoundConfig::Kind::sound_blaster;
    c.sound.base = 0x220;
    c.max_instructions = 60'000'000;  // a few seconds of the guest's loops
    m = std::make_unique<Machine>(c);
    m->load(pcsim::testing::test_prog("fmdriver_calls"), pcsim::testing::test_prog_elf("fmdriver_calls"));
  }
  uint32_t at(const char* symbol, uint32_t plus = 0) { return m->linear_of(symbol, plus); }
  uint16_t segment() { return m->program_segment(); }
  uint16_t result(unsigned i) { return pcsim::testing::result(*m, i); }
  uint16_t offset_of(const char* symbol) { return uint16_t(m->symbol_offset(symbol)); }

  void add(const Regs& r) {
    uint32_t a = at("steps", uint32_t(steps.size()) * 44);
    const uint32_t d[8] = {r.eax, r.ebx, r.ecx, r.edx, r.esi, r.edi, r.ebp, r.esp};
    for (unsigned k = 0; k < 8; ++k) {
      m->poke16(a + 4 * k, uint16_t(d[k]));
      m->poke16(a + 4 * k + 2, uint16_t(d[k] >> 16));
    }
    const uint16_t w[6] = {r.ds, r.es, r.fs, r.gs, r.flags, r.ss_or_kind};
    for (unsigned k = 0; k < 6; ++k) m->poke16(a + 32 + 2 * k, w[k]);
    steps.push_back(r);
  }
  void add_kind(StepKind kind) {
    Regs r{};
    r.flags = kSentinelFlags;
    r.ss_or_kind = kind;
    add(r);
  }
  void poke_song(const Bytes& b) {
    ASSERT_LE(b.size(), m->symbol_offset("driver_image") - m->symbol_offset("song_area")) << "song too long";
    poke(at("song_area"), b);
  }
  void poke(uint32_t linear, const Bytes& b) {
    for (size_t i = 0; i < b.size(); ++i) m->poke8(uint32_t(linear + i), b[i]);
  }

  StopReason run(uint16_t idle_rounds = 1) {
    pcsim::testing::set_param(*m, 0, uint16_t(steps.size()));
    pcsim::testing::set_param(*m, 1, idle_rounds);
    return m->run();
  }
  // For a run that did not end: the step it was at, and where the time went.
  std::string where() {
    std::string w = m->fault_description() + " in step " + std::to_string(m->peek16(at("step")));
    for (const auto& [name, count] : m->instructions_per_function())
      if (count > m->instructions() / 10) w += "; " + name + ": " + std::to_string(count) + " instructions";
    return w;
  }
  // What came back from step i, and ESP just before its call.
  Regs record(size_t i, uint32_t* esp_before = nullptr) {
    uint32_t a = at("records", uint32_t(i) * 48);
    auto d = [&](unsigned k) { return m->peek16(a + 4 * k) | uint32_t(m->peek16(a + 4 * k + 2)) << 16; };
    auto w = [&](unsigned k) { return m->peek16(a + 32 + 2 * k); };
    if (esp_before) *esp_before = d(11);
    return Regs{d(0), d(1), d(2), d(3), d(4), d(5), d(6), d(7), w(0), w(1), w(2), w(3), w(4), w(5)};
  }

  std::unique_ptr<Machine> m;
  std::vector<Regs> steps;
};

// Expects everything of `out` to be `in` but a far call's results: AX
// (when `ax_is_result`), DX (when `dx_is_result`), CF = `carry` (when set),
// DF clear. Without `carry` the FLAGS too must be as they were.
void expect_kept(const Regs& in, const Regs& out, uint32_t esp_before, uint16_t ss, bool ax_is_result,
                 bool dx_is_result, std::optional<bool> carry) {
  auto low_kept = [](uint32_t a, uint32_t b, bool result) { return result ? (a >> 16) == (b >> 16) : a == b; };
  EXPECT_TRUE(low_kept(in.eax, out.eax, ax_is_result)) << std::hex << "EAX " << in.eax << " -> " << out.eax;
  EXPECT_EQ(out.ebx, in.ebx) << std::hex << "EBX";
  EXPECT_EQ(out.ecx, in.ecx) << std::hex << "ECX";
  EXPECT_TRUE(low_kept(in.edx, out.edx, dx_is_result)) << std::hex << "EDX " << in.edx << " -> " << out.edx;
  EXPECT_EQ(out.esi, in.esi) << std::hex << "ESI";
  EXPECT_EQ(out.edi, in.edi) << std::hex << "EDI";
  EXPECT_EQ(out.ebp, in.ebp) << std::hex << "EBP";
  EXPECT_EQ(out.esp, esp_before) << std::hex << "ESP";
  EXPECT_EQ(esp_before >> 16, in.esp >> 16) << "the guest did not set ESP's high word";
  EXPECT_EQ(out.ds, in.ds) << "DS";
  EXPECT_EQ(out.es, in.es) << "ES";
  EXPECT_EQ(out.fs, in.fs) << "FS";
  EXPECT_EQ(out.gs, in.gs) << "GS";
  EXPECT_EQ(out.ss_or_kind, ss) << "SS";
  uint16_t flags = carry ? uint16_t((in.flags & ~(kCF | kDF)) | (*carry ? kCF : 0)) : in.flags;
  EXPECT_EQ(out.flags, flags) << std::hex << "FLAGS " << in.flags << " -> " << out.flags;
}

// A far-call step and what it must answer.
enum class Arg { none, status, instruments, music, null };
enum class Want { any, value, driver_segment, guest_segment, status_offset };
struct Out {
  Want want = Want::any;
  uint16_t value = 0;
};
constexpr Out any{};
constexpr Out is(uint16_t v) { return Out{Want::value, v}; }
struct FarCall {
  const char* what;
  int16_t function;
  uint16_t ax, cx, dx, di;
  Arg pointer;  // DX:AX, when not none
  Out ax_out;
  bool dx_is_result;
  Out dx_out;
  bool carry;
};

// A song for the guest: notes every second tick on two channels, a marker
// each few ticks (the status byte is written through FS), going on for long
// enough to outlast any of the runs below. Channel 1's notes end under the
// sustain pedal, and reset all controllers lets them go; channel 0's volume
// changes while its notes sound: the controllers' deepest calls.
Song busy_song(unsigned ticks) {
  Song s = organ_song();
  s.beat(0, 60, 1, 4, ticks / 4);
  s.beat(1, 67, 3, 4, ticks / 4);
  for (unsigned t = 5; t < ticks; t += 7) s.at(t, controller(2, 0x66, uint8_t(1 + t % 100)));
  for (unsigned t = 2; t < ticks; t += 8) {
    s.at(t, controller(1, 0x40, 127));
    s.at(t + 4, controller(0, 0x07, uint8_t(64 + t % 64)));
    s.at(t + 6, controller(1, 0x79, 0));
  }
  return s;
}

// Far calls to every function from a caller whose every register is a
// sentinel; each answers as documented and gives back all the rest.
TEST(DriverFarCall, AnswersAndGivesBackEveryOtherRegister) {
  const std::vector<FarCall> calls = {
      {"base port", -3, 0x220, 0, 0, 0, Arg::none, any, false, {}, false},
      {"chip test and start", -1, 0, 0, 0, 0, Arg::none, any, false, {}, false},
      {"version", 0, 0, 0, 0, 0, Arg::none, is(0x0100), false, {}, false},
      {"status address", 1, 0, 0, 0, 0, Arg::status, is(0), true, is(0), false},
      {"instruments", 2, 0, 1, 0, 0, Arg::instruments, any, false, {}, false},
      {"system clock", 3, 0xFFFF, 0, 0, 0, Arg::none, any, false, {}, false},
      {"song clock", 4, kSongDivisor, 0, 0, 0, Arg::none, any, false, {}, false},
      {"pause, nothing plays", 9, 0, 0, 0, 0, Arg::none, is(1), false, {}, false},
      {"resume, nothing paused", 10, 0, 0, 0, 0, Arg::none, is(1), false, {}, false},
      {"stop, nothing active", 7, 0, 0, 0, 0, Arg::none, is(1), false, {}, false},
      {"start", 6, 0, 0, 0, 0, Arg::music, is(0), false, {}, false},
      {"start, already active", 6, 0, 0, 0, 0, Arg::music, is(1), false, {}, false},
      {"reset, song active", 8, 0, 0, 0, 0, Arg::none, is(1), false, {}, false},
      {"transpose", 5, 0xFFFE, 0, 0, 0, Arg::none, any, false, {}, false},
      {"pause", 9, 0, 0, 0, 0, Arg::none, is(0), false, {}, false},
      {"pause, already paused", 9, 0, 0, 0, 0, Arg::none, is(1), false, {}, false},
      {"resume", 10, 0, 0, 0, 0, Arg::none, is(0), false, {}, false},
      {"resume, not paused", 10, 0, 0, 0, 0, Arg::none, is(1), false, {}, false},
      {"channel table", 12, 0, 0, 0, 0, Arg::none, any, true, Out{Want::driver_segment, 0}, false},
      {"register write", 14, 1, 0x3C, 0x08, 0x55, Arg::none, is(0x00), false, {}, false},
      {"register read", 14, 0, 0xFF, 0x08, 0xFF, Arg::none, is(0x14), false, {}, false},
      {"register F6h", 14, 1, 0xFF, 0xF6, 0xFF, Arg::none, is(0xFFFF), false, {}, false},
      {"unknown 11", 11, 0, 0, 0, 0, Arg::none, is(0xFFFF), false, {}, true},
      {"unknown 15", 15, 0, 0, 0, 0, Arg::none, is(0xFFFF), false, {}, true},
      {"unknown -4", -4, 0, 0, 0, 0, Arg::none, is(0xFFFF), false, {}, true},
      {"stop", 7, 0, 0, 0, 0, Arg::none, is(0), false, {}, false},
      {"stop again", 7, 0, 0, 0, 0, Arg::none, is(1), false, {}, false},
      {"reset", 8, 0, 0, 0, 0, Arg::none, is(0), false, {}, false},
      {"close", -2, 0, 0, 0, 0, Arg::none, any, false, {}, false},
      {"status address after close", 1, 0, 0, 0, 0, Arg::null, Out{Want::status_offset, 0}, true,
       Out{Want::guest_segment, 0}, false},
      {"version after close", 0, 0, 0, 0, 0, Arg::none, is(0x0100), false, {}, false},
  };
  DriverGuest g;
  g.poke_song(busy_song(400).cmf());
  const uint16_t song = g.offset_of("song_area");
  for (size_t i = 0; i < calls.size(); ++i) {
    const auto& c = calls[i];
    uint16_t ax = c.ax, dx = c.dx;
    switch (c.pointer) {
      case Arg::none: break;
      case Arg::status: ax = g.offset_of("status_byte"), dx = g.segment(); break;
      case Arg::instruments: ax = uint16_t(song + 0x28), dx = g.segment(); break;
      case Arg::music: ax = uint16_t(song + 0x38), dx = g.segment(); break;
      case Arg::null: ax = 0, dx = 0; break;
    }
    // Carry set going in where the answer clears it, clear where it sets it.
    g.add(sentinels(unsigned(i), c.function, ax, c.cx, dx, c.di, !c.carry));
  }
  ASSERT_EQ(g.run(), StopReason::exited) << g.where();
  ASSERT_EQ(g.m->exit_code(), 0);
  ASSERT_EQ(g.result(1), calls.size());
  const uint16_t driver = g.result(0);
  auto wanted = [&](Out o) -> std::optional<uint16_t> {
    switch (o.want) {
      case Want::any: return std::nullopt;
      case Want::value: return o.value;
      case Want::driver_segment: return driver;
      case Want::guest_segment: return g.segment();
      case Want::status_offset: return g.offset_of("status_byte");
    }
    return std::nullopt;
  };
  for (size_t i = 0; i < calls.size(); ++i) {
    const auto& c = calls[i];
    SCOPED_TRACE(c.what);
    uint32_t esp_before;
    Regs out = g.record(i, &esp_before);
    expect_kept(g.steps[i], out, esp_before, g.segment(), true, c.dx_is_result, c.carry);
    if (auto v = wanted(c.ax_out)) { EXPECT_EQ(uint16_t(out.eax), *v) << std::hex << "AX"; }
    if (auto v = wanted(c.dx_out)) { EXPECT_EQ(uint16_t(out.edx), *v) << std::hex << "DX"; }
  }
  // The channel table lies in the driver's block: 16 levels of 127.
  size_t table_call =
      size_t(std::find_if(calls.begin(), calls.end(), [](auto& c) { return c.function == 12; }) - calls.begin());
  uint32_t table = driver * 16u + uint16_t(g.record(table_call).eax);
  for (unsigned ch = 0; ch < 16; ++ch) EXPECT_EQ(g.m->peek8(table + ch), 127) << "channel " << ch;
  // The masked write reached the chip: (00 & ~55) | (3C & 55).
  bool written = false;
  for (const auto& w : g.m->opl_writes()) written |= w.reg == 0x08 && w.value == 0x14;
  EXPECT_TRUE(written);
  EXPECT_EQ(g.m->vector(8), g.m->vector_at_start(8));
}

// No chip answers: function -1 sets the carry, leaves INT 8 alone and gives
// back every other register like any call.
TEST(DriverFarCall, NoChipSetsTheCarryAndKeepsTheTimer) {
  pcsim::MachineConfig c;
  c.sound.opl_absent = true;
  DriverGuest g(c);
  g.add(sentinels(0, -3, 0x220, 0, 0, 0, true));
  g.add(sentinels(1, -1, 0, 0, 0, 0, false));
  g.add(sentinels(2, 0, 0, 0, 0, 0, true));
  ASSERT_EQ(g.run(), StopReason::exited) << g.where();
  uint32_t esp;
  Regs out = g.record(1, &esp);
  expect_kept(g.steps[1], out, esp, g.segment(), true, false, true);
  Regs version = g.record(2, &esp);
  expect_kept(g.steps[2], version, esp, g.segment(), true, false, false);
  EXPECT_EQ(uint16_t(version.eax), 0x0100);
  EXPECT_EQ(g.m->vector(8), g.m->vector_at_start(8));
  for (const auto& a : g.m->port_log()) EXPECT_FALSE(a.write && a.port == 0x40) << "the PIT was reprogrammed";
}

// The song started from the guest: the script's first steps.
void start_song_in_guest(DriverGuest& g, unsigned ticks) {
  g.poke_song(busy_song(ticks).cmf());
  const uint16_t song = g.offset_of("song_area");
  g.add(sentinels(0, -3, 0x220, 0, 0, 0, false));
  g.add(sentinels(1, -1, 0, 0, 0, 0, false));
  g.add(sentinels(2, 1, g.offset_of("status_byte"), 0, g.segment(), 0, false));
  g.add(sentinels(3, 2, uint16_t(song + 0x28), 1, g.segment(), 0, false));
  g.add(sentinels(4, 6, uint16_t(song + 0x38), 0, g.segment(), 0, false));
}

// Timer ticks (song events, markers, the chained BIOS tick) arrive while
// every register holds a sentinel: after two seconds of them all are as
// they were, flags included.
TEST(DriverTimer, TicksGiveBackEveryRegister) {
  DriverGuest g;
  start_song_in_guest(g, 400);
  Regs idle = sentinels(5, 0, 0, 0, 0, 0, true);
  idle.ebx = 0xB5B5B5B5;
  idle.ss_or_kind = StepKind::idle;
  g.add(idle);
  const size_t idle_step = g.steps.size() - 1;
  g.add(sentinels(6, 7, 0, 0, 0, 0, false));
  g.add(sentinels(7, -2, 0, 0, 0, 0, false));
  ASSERT_EQ(g.run(192), StopReason::exited) << g.where();
  ASSERT_EQ(g.m->exit_code(), 0);
  uint32_t esp;
  Regs out = g.record(idle_step, &esp);
  EXPECT_EQ(out.eax, idle.eax);
  expect_kept(idle, out, esp, g.segment(), false, false, std::nullopt);
  // The ticks did happen: notes on ticks 1, 3, 5, ... for two seconds, the
  // status byte at a marker's value, the BIOS clock going on.
  const auto notes = pcsim::decode_opl_notes(g.m->opl_writes());
  EXPECT_GE(notes.size(), 80u);
  EXPECT_NE(g.m->peek8(g.at("status_byte")), 0xFF);
  EXPECT_GE(g.m->peek16(0x46C), 30u);
}

// Steps after the song's start: hook INT 1Ch (`hook`), idle while the song
// plays, unhook, stop the music (7) and close the driver (-2). Returns the
// idle step, whose registers must come back as they went in.
Regs idle_with_tick_hook(DriverGuest& g, StepKind hook) {
  g.add_kind(hook);
  Regs idle = sentinels(6, 0, 0, 0, 0, 0, false);
  idle.ss_or_kind = StepKind::idle;
  g.add(idle);
  g.add_kind(StepKind::unhook_user_tick);
  g.add(sentinels(8, 7, 0, 0, 0, 0, false));
  g.add(sentinels(9, -2, 0, 0, 0, 0, false));
  return idle;
}

// The BIOS's INT 1Ch hook, called from the driver's chained BIOS tick, sends
// its own EOI, enables interrupts and waits for the next IRQ 0. The driver
// counts that tick instead of running inside itself and plays it when the
// running one is done: the song keeps its beat, and the hook is always
// entered at the same stack depth.
TEST(DriverTimer, TickDuringTheChainedBiosCallIsCountedNotNested) {
  DriverGuest g;
  start_song_in_guest(g, 600);
  Regs idle = idle_with_tick_hook(g, StepKind::hook_user_tick);
  ASSERT_EQ(g.run(300), StopReason::exited) << g.where();
  ASSERT_EQ(g.m->exit_code(), 0);
  const uint16_t hooks = g.result(4);
  ASSERT_GE(hooks, 40u);  // about 3 s of 18.2 Hz
  EXPECT_EQ(g.result(5), hooks) << "a hook's wait ended without an interrupt";
  EXPECT_EQ(g.result(3), g.result(2)) << "the hook was entered deeper on the stack: the handler nested";
  uint32_t esp;
  Regs out = g.record(6, &esp);
  expect_kept(idle, out, esp, g.segment(), false, false, std::nullopt);
  EXPECT_EQ(out.eax, idle.eax);

  // Channel 0's notes, one every 4 ticks: the last one heard is as many
  // ticks after the first as the song says, to within a tick, though one
  // tick in every five or six arrived inside the BIOS call.
  const auto notes = pcsim::decode_opl_notes(g.m->opl_writes());
  ASSERT_FALSE(notes.empty());
  std::vector<OplNote> beat;
  for (const auto& n : notes)
    if (same_pitch(n, notes.front())) beat.push_back(n);
  ASSERT_GE(beat.size(), 50u);
  for (size_t i = 1; i < beat.size(); ++i) {
    double ticks = double(beat[i].start - beat[0].start) / kTickNs;
    ASSERT_NEAR(ticks, 4.0 * i, 1.0) << "note " << i << " of " << beat.size();
  }
}

// The driver's one stack holds a tick's frames, the chained BIOS handler's
// and whatever that calls: here a resident program's INT 1Ch hook that
// saves every register, lets interrupts in and waits for a key stroke, so
// that the keyboard's IRQ and the BIOS's INT 9 run on the driver's stack
// inside the tick. Measured by a fill pattern; the deepest use must leave
// 64 bytes for BIOSes that keep more on the stack than the emulated one.
TEST(DriverTimer, StackHoldsAKeyboardIrqInsideTheChainedTick) {
  pcsim::MachineConfig c;
  pcsim::KeyEvent k;
  k.on_symbol = "key_tick";  // from the first hook entry on, a byte every ms
  for (int i = 0; i < 8; ++i) k.bytes.insert(k.bytes.end(), {0x1E, 0x9E});
  c.keys.push_back(k);
  DriverGuest g(c);
  start_song_in_guest(g, 600);
  idle_with_tick_hook(g, StepKind::hook_key_tick);
  pcsim::testing::set_param(*g.m, 0, uint16_t(g.steps.size()));
  pcsim::testing::set_param(*g.m, 1, 300);
  // The image is in its block by the first step: the stack gets the fill.
  ASSERT_EQ(g.m->run_until("run_step"), StopReason::breakpoint)
      << g.where() << " at " << std::hex << g.m->symbol_offset("run_step");
  auto elf = pcsim::ElfSymbols::read(FMDRIVER_ELF);
  auto bottom = elf.find("stack_bottom"), top = elf.find("stack_top");
  ASSERT_TRUE(bottom && top);
  const uint32_t block = g.result(0) * 16u;
  constexpr uint8_t fill = 0xA5;
  for (uint32_t o = bottom->value; o < top->value; ++o) g.m->poke8(block + o, fill);
  ASSERT_EQ(g.m->run(), StopReason::exited) << g.where();
  ASSERT_EQ(g.m->exit_code(), 0);
  EXPECT_GE(g.result(4), 40u) << "hook entries";
  EXPECT_GE(g.result(6), 1u) << "no key stroke came in inside the chained tick";
  uint32_t deepest = top->value;
  for (uint32_t o = bottom->value; o < top->value; ++o)
    if (g.m->peek8(block + o) != fill) {
      deepest = o;
      break;
    }
  const uint32_t used = top->value - deepest, size = top->value - bottom->value;
  // Below the hook's saved registers: the keyboard IRQ's frame and the
  // emulated BIOS's INT 9 (PUSH AX).
  const uint16_t hook_sp = g.result(7);
  ASSERT_TRUE(hook_sp > bottom->value && hook_sp <= top->value) << "the hook ran off the driver's stack";
  std::printf(
      "driver stack with a key stroke inside the chained tick: %u of %u bytes used; "
      "the hook's registers end %u bytes below the top, the keyboard IRQ's %u\n",
      used, size, unsigned(top->value - hook_sp), unsigned(top->value - hook_sp + 8));
  EXPECT_GE(size - used, 64u) << "within 64 bytes of overflowing";
  // The driver's own state, right below the stack, is untouched: the song
  // played on to its stop.
  EXPECT_GE(pcsim::decode_opl_notes(g.m->opl_writes()).size(), 100u);
}

// ---------------------------------------------------------------- image and host

// Songs played by the driver image, loaded fresh by the guest, and by the
// host's build of the sequencer: the same chip writes in the same order,
// each as many song ticks after the first as on the host. The image plays
// the controllers, voice keys and choice, pitches, patches and sysex in
// hand-written assembly, the host the C++ that states the rules; the
// expected values themselves are the sequencer tests' (tests/fmdriver/).
struct ImageCase {
  const char* name;
  fmtest::CmfBuilder song;
};

Bytes chip_write_sysex(std::initializer_list<std::pair<uint8_t, uint8_t>> writes) {
  Bytes b = {0xF0, uint8_t(2 + 3 * writes.size()), 0x7D};
  for (auto [reg, value] : writes)
    b.insert(b.end(), {uint8_t(reg & 0x7F), uint8_t(value & 0x7F), uint8_t((reg >> 7) | (value >> 7) << 1)});
  b.push_back(0xF7);
  return b;
}

std::vector<ImageCase> image_cases() {
  using fmtest::CmfBuilder;
  auto two = [] {
    return CmfBuilder().instrument(fmtest::kOrgan).instrument(fmtest::kPluck).program(0, 0, 0).program(0, 1, 1);
  };
  auto rpn = [](CmfBuilder s, uint32_t t, uint8_t ch, uint8_t lsb, uint8_t range) {
    return s.controller(t, ch, 0x65, 0).controller(t, ch, 0x64, lsb).controller(t, ch, 0x06, range);
  };
  CmfBuilder crowd = two();
  for (uint8_t i = 0; i < 12; ++i)
    crowd.note(1 + i, 40 + i % 3, uint8_t(i % 2), uint8_t(48 + 3 * i), uint8_t(30 + 8 * i));
  crowd.note(20, 30, 0, 50, 100).note(21, 30, 1, 52, 20);
  CmfBuilder drums = two().controller(0, 0, 0x67, 1);
  for (uint8_t d = 0; d < 5; ++d)
    drums.program(0, uint8_t(11 + d), 1).note(2 + d, 20 + d, uint8_t(11 + d), uint8_t(40 + d), 100);
  drums.controller(8, 11, 0x07, 40)
      .note(10, 12, 11, 40, 90)
      .note(9, 30, 0, 60)
      .controller(14, 13, 0x7B, 0)
      .controller(16, 11, 0x40, 127);
  return {
      {"volume and expression on sounding and new notes", two()
                                                              .note(1, 60, 0, 60)
                                                              .note(1, 60, 1, 67, 64)
                                                              .controller(10, 0, 0x07, 32)
                                                              .controller(20, 0, 0x0B, 64)
                                                              .controller(25, 1, 0x0B, 10)
                                                              .note(30, 40, 0, 64)
                                                              .controller(35, 0, 0x07, 127)
                                                              .controller(45, 1, 0x79, 0)},
      {"sustain pedal", two()
                            .controller(1, 0, 0x40, 127)
                            .note(2, 5, 0, 60)
                            .note(3, 6, 0, 64)
                            .note(10, 12, 0, 60)
                            .controller(20, 0, 0x40, 63)
                            .note(22, 24, 0, 67)
                            .controller(25, 0, 0x40, 64)
                            .note(26, 27, 0, 69)
                            .controller(30, 0, 0x7B, 0)
                            .controller(31, 0, 0x40, 0)},
      {"bend range by RPN 0", rpn(two(), 1, 0, 0, 12)
                                  .note(2, 30, 0, 60)
                                  .bend(5, 0, 0x3000)
                                  .note(10, 30, 1, 60)
                                  .bend(12, 1, 0x0000)
                                  .controller(15, 1, 0x63, 0)
                                  .controller(15, 1, 0x06, 24)
                                  .bend(16, 1, 0x1000)
                                  .controller(20, 0, 0x79, 0)
                                  .controller(21, 0, 0x06, 1)
                                  .bend(22, 0, 0x3FFF)},
      {"reset all controllers", two()
                                    .controller(1, 0, 0x0B, 20)
                                    .controller(1, 0, 0x07, 50)
                                    .controller(1, 0, 0x40, 100)
                                    .bend(1, 0, 0x2800)
                                    .note(2, 5, 0, 60)
                                    .controller(10, 0, 0x79, 0)
                                    .note(12, 20, 0, 62)},
      {"more notes than voices", crowd},
      {"drums in rhythm mode", drums},
      {"fine tuning, markers, a program beyond the table", two()
                                                               .controller(1, 0, 0x68, 40)
                                                               .note(2, 10, 0, 60)
                                                               .controller(5, 0, 0x69, 90)
                                                               .controller(6, 2, 0x66, 7)
                                                               .program(7, 2, 9)
                                                               .note(8, 20, 2, 55)},
      {"sysex chip writes", two()
                                .note(1, 30, 0, 60)
                                .raw(5, chip_write_sysex({{0xBD, 0xC0}, {0x43, 0x8F}, {0xF6, 0x01}, {0x20, 0x21}}))
                                .raw(6, {0xF0, 0x43, 0x10, 0xF7})
                                .note(8, 12, 1, 62)},
  };
}

TEST(DriverImage, PlaysTheSongsAsTheHostSequencerDoes) {
  for (const auto& c : image_cases()) {
    SCOPED_TRACE(c.name);
    const Bytes cmf = c.song.build();
    const uint32_t ticks = c.song.end_tick() + 20;

    DriverGuest g;
    g.poke_song(cmf);
    const uint16_t song = g.offset_of("song_area");
    g.add(sentinels(0, -3, 0x220, 0, 0, 0, false));
    g.add(sentinels(1, -1, 0, 0, 0, 0, false));
    g.add(sentinels(2, 2, uint16_t(song + (cmf[6] | cmf[7] << 8)), uint16_t(cmf[0x24] | cmf[0x25] << 8),
                    g.segment(), 0, false));
    g.add(sentinels(3, 6, uint16_t(song + c.song.music_offset()), 0, g.segment(), 0, false));
    g.add_kind(StepKind::idle);
    g.add(sentinels(5, -2, 0, 0, 0, 0, false));
    ASSERT_EQ(g.run(uint16_t(ticks)), StopReason::exited) << g.where();

    fmdriver::HostPlayer host(cmf);
    host.init();
    const size_t setup = host.writes().size();
    host.play();
    while (host.status() != 0 && host.ticks() < ticks) host.tick();
    ASSERT_EQ(host.status(), 0) << "the song did not end";
    ASSERT_GT(host.writes().size(), setup);

    // The guest's log: the chip test, the set-up writes the host makes too,
    // then the song.
    const auto& log = g.m->opl_writes();
    auto same = [](const pcsim::OplWrite& a, const fmdriver::OplEvent& b) {
      return a.reg == b.reg && a.value == b.value;
    };
    size_t from = log.size();
    for (size_t i = 0; i + setup <= log.size() && from == log.size(); ++i)
      if (std::equal(host.writes().begin(), host.writes().begin() + long(setup), log.begin() + long(i),
                     [&](auto& h, auto& w) { return same(w, h); }))
        from = i + setup;
    ASSERT_LT(from, log.size()) << "no set-up writes in the guest's log";
    const size_t n = host.writes().size() - setup;
    ASSERT_GE(log.size() - from, n);
    const uint64_t image_first = log[from].time_ns, host_first = host.writes()[setup].tick;
    for (size_t i = 0; i < n; ++i) {
      const auto& w = log[from + i];
      const auto& h = host.writes()[setup + i];
      ASSERT_TRUE(same(w, h)) << "write " << i << ": image " << std::hex << int(w.reg) << "=" << int(w.value)
                              << ", host " << int(h.reg) << "=" << int(h.value);
      ASSERT_NEAR(double(w.time_ns - image_first) / kTickNs, double(h.tick - host_first), 0.5) << "write " << i;
    }
    // After the song's end the close may key off only what is already off.
    for (size_t i = from + n; i < log.size(); ++i) EXPECT_EQ(log[i].reg & 0xF0, 0xB0) << "a write after the end";
  }
}

}  // namespace
}  // namespace loader_test
