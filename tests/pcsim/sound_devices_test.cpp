// The DSP handshake, the YM3812 timers and status byte, and the OPL write
// log with its text and WAV previews, driven port by port with the clock
// stepped by hand.
#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "../../pcsim/clock.h"
#include "../../pcsim/sound/sound_card.h"

namespace pcsim {
namespace {

// Drives one emulated sound card through its I/O ports and checks the replies, status bits, write
// log and WAV output against emulated time. Most tests build a Rig, which owns both the clock and
// the card; time moves only when a port access or an explicit wait advances that clock, so results
// do not depend on the host's speed. The DSP tests reset first and wait for the answer before
// sending commands. The OPL tests write an index, then data, with settle times between them, and
// then read the status port or the card's record of writes.
constexpr uint16_t kBase = 0x220;

// The baseline configuration; tests change single fields of the returned copy, so one case's knobs
// never leak into another.
SoundConfig blaster() {
  SoundConfig c;
  c.kind = SoundConfig::Kind::sound_blaster;
  c.base = kBase;
  return c;
}

// A card on a bus with a hand-driven 33 MHz clock (121.2 ns an instruction).
struct Rig {
  // The card is handed the rig's own clock, so clock must stay declared above card: members are
  // initialised in declaration order.
  explicit Rig(SoundConfig c = blaster(), Clock k = Clock()) : clock(k), card(c, clock) {}
  uint8_t in(uint16_t port) {
    // Time moves before the access, so the card sees the new time and clock.now_ns() read straight
    // after an access is the time of that access. The log tests rely on this for exact timestamps.
    clock.advance(1);
    return card.in8(port);
  }
  void out(uint16_t port, uint8_t v) {
    clock.advance(1);
    card.out8(port, v);
  }
  void wait_us(double us) { clock.advance(clock.instructions_until_ns(clock.now_ns() + uint64_t(us * 1000))); }
  // An OPL register write with the chip's settle times kept.
  void opl(uint8_t reg, uint8_t v) {
    out(0x388, reg);
    wait_us(4);
    out(0x389, v);
    wait_us(24);
  }
  uint8_t status() { return in(0x388); }
  // The pulse lasts pulse_us plus the instruction of the second write. The DSP is still
  // initialising on return, so callers must wait before they expect AAh.
  void dsp_reset(double pulse_us = 10) {
    out(kBase + 6, 1);
    wait_us(pulse_us);
    out(kBase + 6, 0);
  }
  void dsp_write(uint8_t v) {
    // Each poll advances the clock by one instruction, which is what lets the busy state run out.
    // With dsp_write_busy_forever set this would loop for good, so that test writes the port
    // directly.
    while (in(kBase + 0xC) & 0x80) {}
    out(kBase + 0xC, v);
  }
  // Bit 7 of base+0Eh tells whether a reply waits. Asking does not consume the reply, but it costs
  // one instruction.
  bool dsp_waiting() { return in(kBase + 0xE) & 0x80; }
  Clock clock;
  SoundCard card;
};

// ---------------------------------------------------------------- DSP

TEST(SoundDsp, ResetAnswerAppearsAfterTheDspInitialises) {
  Rig r;
  r.dsp_reset();
  EXPECT_TRUE(r.in(kBase + 0xC) & 0x80) << "initialising DSP takes no command";
  // The two waits bracket the initialisation time: no answer about 90 us after the pulse, but one
  // some 20 us later.
  r.wait_us(90);
  EXPECT_FALSE(r.dsp_waiting());
  r.wait_us(20);
  EXPECT_TRUE(r.dsp_waiting());
  EXPECT_EQ(r.in(kBase + 0xA), 0xAA);
  EXPECT_FALSE(r.dsp_waiting());
  EXPECT_FALSE(r.in(kBase + 0xC) & 0x80);
  EXPECT_EQ(r.in(kBase + 0xA), 0xAA) << "data port keeps its last byte";
}

TEST(SoundDsp, TooShortResetPulseIsNotSeen) {
  Rig r;
  // One microsecond is too short to count as a reset, so even a long wait brings no answer and the
  // data port still reads FFh.
  r.dsp_reset(1.0);
  r.wait_us(1000);
  EXPECT_FALSE(r.dsp_waiting());
  EXPECT_EQ(r.in(kBase + 0xA), 0xFF);
}

TEST(SoundDsp, ReadyOnNthReadKeepsDataWaitingUntilThen) {
  for (unsigned n : {1u, 2u, 5u}) {
    SoundConfig c = blaster();
    c.dsp_ready_on_read = n;
    Rig r(c);
    r.dsp_reset();
    r.wait_us(200);
    // The first n-1 reads must give something other than AAh and leave the waiting bit set. For
    // n=5 that is four reads, then AAh on the fifth; for n=1 the loop is skipped.
    for (unsigned i = 1; i < n; ++i) {
      ASSERT_TRUE(r.dsp_waiting()) << "n=" << n << " read " << i;
      EXPECT_NE(r.in(kBase + 0xA), 0xAA) << "n=" << n << " read " << i;
    }
    ASSERT_TRUE(r.dsp_waiting()) << "n=" << n;
    EXPECT_EQ(r.in(kBase + 0xA), 0xAA) << "n=" << n;
    EXPECT_FALSE(r.dsp_waiting()) << "n=" << n;
  }
}

// One command sequence after a reset, with the full list of replies expected; an empty ident_knob
// leaves the DSP's computed answer in place.
struct CommandCase {
  const char* name;
  std::optional<uint8_t> ident_knob;
  std::vector<uint8_t> bytes;
  std::vector<uint8_t> replies;
};

// E0h answers with the complement of its operand: C6h gives 39h. The operand cases hide command
// codes among the data: after 48h both E1h bytes are block size, so the only reply is 55h, from
// E0h AAh. Had 48h taken fewer bytes, an E1h would have added version bytes to the replies.
const CommandCase kCommandCases[] = {
    {"ident_complements", {}, {0xE0, 0xC6}, {0x39}},
    {"ident_other_byte", {}, {0xE0, 0x0F}, {0xF0}},
    {"ident_knob_replaces", 0x12, {0xE0, 0xC6}, {0x12}},
    {"version_2_01", {}, {0xE1}, {0x02, 0x01}},
    {"dac_byte_is_data_not_command", {}, {0x10, 0xE0, 0x55}, {}},
    {"block_size_takes_two_bytes", {}, {0x48, 0xE1, 0xE1, 0xE0, 0xAA}, {0x55}},
    {"speaker_then_ident", {}, {0xD1, 0xE0, 0x00}, {0xFF}},
};

class SoundDspCommandTest : public testing::TestWithParam<CommandCase> {};

TEST_P(SoundDspCommandTest, RepliesInOrder) {
  SoundConfig c = blaster();
  c.dsp_ident_reply = GetParam().ident_knob;
  Rig r(c);
  r.dsp_reset();
  r.wait_us(200);
  // The reset answer has to be read first, or AAh would head the list of replies.
  ASSERT_EQ(r.in(kBase + 0xA), 0xAA);
  for (uint8_t b : GetParam().bytes) r.dsp_write(b);
  r.wait_us(50);
  std::vector<uint8_t> got;
  while (r.dsp_waiting() && got.size() < 8) got.push_back(r.in(kBase + 0xA));
  EXPECT_EQ(got, GetParam().replies);
}

INSTANTIATE_TEST_SUITE_P(Sound, SoundDspCommandTest, testing::ValuesIn(kCommandCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SoundDsp, WriteStatusBusyWhileFetchingAByte) {
  Rig r;
  r.dsp_reset();
  r.wait_us(200);
  // Bit 7 is the busy flag and the other bits read as ones, hence 7Fh when ready and FFh when
  // busy. The byte just written keeps the DSP busy for less than about 6 us.
  EXPECT_EQ(r.in(kBase + 0xC), 0x7F);
  r.out(kBase + 0xC, 0xD1);
  EXPECT_EQ(r.in(kBase + 0xC), 0xFF);
  r.wait_us(6);
  EXPECT_EQ(r.in(kBase + 0xC), 0x7F);
}

TEST(SoundDsp, BusyForeverNeverTakesAByte) {
  SoundConfig c = blaster();
  c.dsp_write_busy_forever = true;
  Rig r(c);
  r.dsp_reset();
  r.wait_us(200);
  EXPECT_EQ(r.in(kBase + 0xA), 0xAA) << "the reset answer still comes";
  r.out(kBase + 0xC, 0xE1);
  r.wait_us(1000);
  EXPECT_TRUE(r.in(kBase + 0xC) & 0x80);
  EXPECT_FALSE(r.dsp_waiting()) << "a command written anyway is not executed";
}

// ---------------------------------------------------------------- OPL timers

constexpr double kTick1Ns = 288e9 / 3579545.0;   // 80.46 us
// Timer 2 ticks four times slower than timer 1.
constexpr double kTick2Ns = 1152e9 / 3579545.0;  // 321.8 us

struct TimerCase {
  int timer;  // 1 or 2
  uint8_t preset;
  uint64_t lead;  // instructions before the start, to vary the prescaler phase
};

// The counter overflows after 256 minus preset ticks, so FFh is the shortest run, one tick, and
// 00h the longest, 256 ticks: about 20.6 ms on timer 1 and 82.4 ms on timer 2.
const TimerCase kTimerCases[] = {
    {1, 0xFF, 0}, {1, 0xFF, 333},  {1, 0xF0, 17}, {1, 0x80, 0}, {1, 0x00, 901},
    {2, 0xFF, 0}, {2, 0xFF, 1500}, {2, 0x80, 7},  {2, 0x00, 0},
};

class SoundTimerTest : public testing::TestWithParam<TimerCase> {};

// Polls every `step` instructions until the timer's flag shows; returns the
// time of the first read that saw it.
uint64_t poll_until_flag(Rig& r, uint8_t flag, uint64_t limit_ns) {
  // A pass costs eight instructions, seven here and one in the status read, so the returned time
  // is late by at most about 0.97 us. On a timeout the test is marked failed and 0 is returned.
  while (r.clock.now_ns() < limit_ns) {
    r.clock.advance(7);
    uint8_t s = r.status();
    if (s & flag) {
      EXPECT_TRUE(s & 0x80) << "IRQ follows a flag";
      EXPECT_EQ(s & 0x60 & ~flag, 0) << "the masked timer stays quiet";
      return r.clock.now_ns();
    }
  }
  ADD_FAILURE() << "flag never came";
  return 0;
}

TEST_P(SoundTimerTest, OverflowAfterPresetCountOfTicks) {
  const TimerCase& t = GetParam();
  const double tick = t.timer == 1 ? kTick1Ns : kTick2Ns;
  const uint8_t flag = t.timer == 1 ? 0x40 : 0x20;
  // One polling pass of poll_until_flag, with the instruction time rounded up slightly; change
  // both together.
  const double step_ns = 8 * 121.3;
  Rig r;
  r.clock.advance(t.lead);
  // 60h masks both timers and 80h then clears any flags, so the run starts from a quiet status.
  r.opl(0x04, 0x60);
  r.opl(0x04, 0x80);
  ASSERT_EQ(r.status() & 0xE0, 0);
  r.opl(t.timer == 1 ? 0x02 : 0x03, t.preset);
  // The start is written by hand because opl() would add its 24 us settle time after the data
  // write, and start must be the moment the timer begins.
  r.out(0x388, 0x04);
  r.wait_us(4);
  r.out(0x389, t.timer == 1 ? 0x21 : 0x42);  // start one timer, mask the other
  const uint64_t start = r.clock.now_ns();
  // Preset F0h gives 16 ticks, so on timer 1 the first overflow must come between 15 and 16 ticks,
  // about 1207 to 1287 us after the start, plus one polling pass.
  const double count = 256 - t.preset;

  uint64_t first = poll_until_flag(r, flag, start + uint64_t((count + 2) * tick));
  // The first increment waits for the free-running prescaler: up to one tick.
  EXPECT_GT(double(first - start), (count - 1) * tick);
  EXPECT_LE(double(first - start), count * tick + step_ns);

  // The reset takes about 28 us, well inside the shortest period of 80 us, so it cannot swallow
  // the next overflow.
  r.opl(0x04, 0x80);
  EXPECT_EQ(r.status() & 0xE0, 0) << "IRQ reset clears the flags";
  EXPECT_EQ(r.card.opl_register(0x04), t.timer == 1 ? 0x21 : 0x42) << "80h leaves 04h alone";
  uint64_t second = poll_until_flag(r, flag, first + uint64_t((count + 2) * tick));
  // The timer reloads its preset and keeps running in step with the prescaler, so the second
  // period is a full count of ticks. Either reading may be late by one pass, hence the tolerance
  // both ways.
  EXPECT_NEAR(double(second - first), count * tick, step_ns + 1);
}

INSTANTIATE_TEST_SUITE_P(Sound, SoundTimerTest, testing::ValuesIn(kTimerCases), [](const auto& info) {
  char name[40];
  // The lead is part of the name because two cases can share timer and preset, and test names must
  // be unique.
  std::snprintf(name, sizeof name, "timer%d_preset%02X_lead%llu", info.param.timer, info.param.preset,
                static_cast<unsigned long long>(info.param.lead));
  return std::string(name);
});

struct QuietCase {
  const char* name;
  SoundConfig config;
  uint8_t control;  // value written to 04h after the preset
  uint8_t expect;   // status after the timer would have run out
};

SoundConfig never_set() {
  SoundConfig c = blaster();
  c.opl_timer_flags_never_set = true;
  return c;
}
SoundConfig low_bits(uint8_t b) {
  SoundConfig c = blaster();
  c.opl_status_low_bits = b;
  return c;
}

// C0h is timer 1's flag 40h plus the IRQ bit 80h. Control 21h starts timer 1, while 41h starts it
// masked, so no flag shows. The low bits are ORed in below that: C0h with 06h gives C6h, and FFh
// is cut down to 1Fh.
const QuietCase kQuietCases[] = {
    {"running", blaster(), 0x21, 0xC0},
    {"both_running", blaster(), 0x03, 0xC0},  // T2 (preset 00h) has 82 ms to go
    {"masked_while_running", blaster(), 0x41, 0x00},
    {"stopped", blaster(), 0x20, 0x00},
    {"flags_never_set", never_set(), 0x21, 0x00},
    {"low_bits_ored_in", low_bits(0x06), 0x21, 0xC6},
    {"low_bits_only_4_to_0", low_bits(0xFF), 0x60, 0x1F},
};

class SoundQuietTest : public testing::TestWithParam<QuietCase> {};

TEST_P(SoundQuietTest, StatusAfterTimerTime) {
  Rig r(GetParam().config);
  r.opl(0x04, 0x60);
  r.opl(0x04, 0x80);
  r.opl(0x02, 0xFF);
  r.opl(0x04, GetParam().control);
  // Timer 1 with preset FFh overflows within one tick of 80.46 us, so 500 us is ample, yet far
  // short of timer 2's full count.
  r.wait_us(500);
  EXPECT_EQ(r.status(), GetParam().expect);
}

INSTANTIATE_TEST_SUITE_P(Sound, SoundQuietTest, testing::ValuesIn(kQuietCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SoundOpl, MaskingClearsARaisedFlag) {
  Rig r;
  r.opl(0x02, 0xFF);
  r.opl(0x04, 0x01);
  r.wait_us(200);
  ASSERT_EQ(r.status() & 0xE0, 0xC0);
  // Setting the mask bit drops both the flag and the IRQ bit, without the 80h reset.
  r.opl(0x04, 0x41);
  EXPECT_EQ(r.status() & 0xE0, 0x00);
}

TEST(SoundOpl, AbsentChipIsOpenBus) {
  SoundConfig c = blaster();
  c.opl_absent = true;
  Rig r(c);
  EXPECT_FALSE(r.card.claims(0x388));
  EXPECT_FALSE(r.card.claims(kBase + 8));
  EXPECT_EQ(r.card.in8(0x388), 0xFF);
  // The rig calls the card directly, whether or not it claims the port, so this shows that the
  // write is ignored and not logged.
  r.opl(0x20, 0x01);
  EXPECT_TRUE(r.card.opl_writes().empty());
}

// ---------------------------------------------------------------- write log

TEST(SoundOplLog, BothPortPairsShareOneLatch) {
  Rig r;
  r.out(0x388, 0x20);
  r.wait_us(4);
  // The index went in through 388h and the data goes through the card's own pair, so this lands in
  // register 20h only if the latch is shared.
  r.out(kBase + 9, 0x01);
  const uint64_t t1 = r.clock.now_ns();
  r.wait_us(24);
  r.out(kBase + 8, 0xA0);
  r.out(0x388, 0xB0);  // re-latched before any data: only B0h is written
  r.wait_us(4);
  r.out(0x389, 0x31);
  const uint64_t t2 = r.clock.now_ns();
  r.out(0x389, 0x11);  // no new index: B0h again, 1 instruction later
  const uint64_t t3 = r.clock.now_ns();

  const auto& w = r.card.opl_writes();
  ASSERT_EQ(w.size(), 3u);
  EXPECT_EQ(w[0].time_ns, t1);
  EXPECT_EQ(w[0].reg, 0x20);
  EXPECT_EQ(w[0].value, 0x01);
  EXPECT_EQ(w[1].time_ns, t2);
  EXPECT_EQ(w[1].reg, 0xB0);
  EXPECT_EQ(w[1].value, 0x31);
  EXPECT_EQ(w[2].time_ns, t3);
  EXPECT_EQ(w[2].reg, 0xB0);
  EXPECT_EQ(r.card.opl_register(0x20), 0x01);
  EXPECT_EQ(r.card.opl_register(0xA0), 0x00);
  EXPECT_EQ(r.card.opl_register(0xB0), 0x11);
  EXPECT_EQ(r.card.in8(0x389), 0xFF) << "data port is write-only";
}

TEST(SoundOplLog, CountsWritesFasterThanTheChipTakes) {
  struct Case {
    double after_index_us, after_data_us;
    unsigned violations;
  };
  // Two index and data pairs give two index-to-data gaps but only one data-to-index gap, since
  // nothing follows the last data write. So a short first wait counts 2, a short second wait 1,
  // and both together 3.
  for (Case c : {Case{4, 24, 0}, Case{1, 24, 2}, Case{4, 10, 1}, Case{1, 1, 3}}) {
    Rig r;
    for (int i = 0; i < 2; ++i) {
      r.out(0x388, 0x40 + i);
      r.wait_us(c.after_index_us);
      r.out(0x389, 0x3F);
      r.wait_us(c.after_data_us);
    }
    EXPECT_EQ(r.card.opl_timing_violations(), c.violations)
        << c.after_index_us << " us / " << c.after_data_us << " us";
  }
}

std::string temp_path(const char* name) {
  // The process id keeps test processes running at the same time from sharing a file.
  return testing::TempDir() + "sound_" + std::to_string(getpid()) + "_" + name;
}

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

TEST(SoundOplLog, TextLogLineFormat) {
  // Each out() adds an instruction of its own: 2+1 make 375 ns, 7+1 more make 1375 ns, and
  // 7999991+1 more make 1000000375 ns. Only data writes produce log lines, and the last one reuses
  // the latched index B3h.
  Rig r(blaster(), Clock(8.0, 1.0));  // 125 ns an instruction
  r.clock.advance(2);
  r.out(0x388, 0xB3);  // 375 ns
  r.clock.advance(7);
  r.out(0x389, 0x2A);  // 1.375 us
  r.clock.advance(7999991);
  r.out(0x389, 0x0A);  // 1000.000375 ms
  const std::string path = temp_path("log.txt");
  r.card.write_opl_log(path);
  EXPECT_EQ(slurp(path), "# emulated_us reg value (hex)\n1.375 B3 2A\n1000000.375 B3 0A\n");
  std::remove(path.c_str());
}

TEST(SoundOplLog, UnwritablePathFailsNamingTheFile) {
  Rig r;
  r.opl(0x20, 0x01);
  // Both writers have the same signature, so one loop can check them through a member pointer.
  for (auto write : {&SoundCard::write_opl_log, &SoundCard::write_wav}) {
    const std::string path = "/nonexistent-dir/out.file";
    try {
      (r.card.*write)(path);
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
  }
}

// ---------------------------------------------------------------- WAV

uint32_t le(const std::string& s, size_t at, int n) {
  uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | uint8_t(s[at + i]);
  return v;
}

TEST(SoundWav, KeyOnSoundsAndSilenceStaysSilent) {
  for (bool key_on : {false, true}) {
    Rig r;
    // Channel 0: a plain sine carrier, modulator muted, fast attack.
    const uint8_t regs[][2] = {{0x01, 0x20}, {0x20, 0x01}, {0x23, 0x01}, {0x40, 0x3F}, {0x43, 0x00}, {0x60, 0xF0},
                               {0x63, 0xF0}, {0x80, 0x77}, {0x83, 0x77}, {0xC0, 0x01}, {0xA0, 0x44}};
    for (auto& rv : regs) r.opl(rv[0], rv[1]);
    // Leaves about 100 ms of silence ahead of the B0h write, so the render has samples in which
    // nothing may sound.
    r.wait_us(100000);
    // The two values differ only in the key-on bit 20h; pitch and voice stay the same, so any
    // sound comes from that bit.
    r.opl(0xB0, key_on ? 0x32 : 0x12);  // block 4, F-number 244h (A4)
    const uint64_t last_ns = r.card.opl_writes().back().time_ns;

    const std::string path = temp_path(key_on ? "on.wav" : "off.wav");
    r.card.write_wav(path);
    const std::string w = slurp(path);
    std::remove(path.c_str());
    // The header reads below index up to byte 43, so a shorter file must stop the test here.
    ASSERT_GE(w.size(), 44u);
    EXPECT_EQ(w.substr(0, 4), "RIFF");
    EXPECT_EQ(le(w, 4, 4), w.size() - 8);
    EXPECT_EQ(w.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(le(w, 20, 2), 1u);  // PCM
    EXPECT_EQ(le(w, 22, 2), 1u);  // mono
    EXPECT_EQ(le(w, 24, 4), 44100u);
    EXPECT_EQ(le(w, 34, 2), 16u);
    EXPECT_EQ(w.substr(36, 4), "data");
    const uint32_t samples = le(w, 40, 4) / 2;
    EXPECT_EQ(le(w, 40, 4), w.size() - 44);
    // The file runs one second, 44100 samples, past the last register write.
    EXPECT_EQ(samples, uint32_t(last_ns * 44100 / 1'000'000'000) + 44100);

    const uint32_t key_sample = uint32_t(last_ns * 44100 / 1'000'000'000);
    int peak_before = 0, peak_after = 0;
    for (uint32_t i = 0; i < samples; ++i) {
      // The int16_t cast restores the sign that le() drops: FF FF reads as 65535 and becomes -1, a
      // level of 1.
      int v = std::abs(int16_t(le(w, 44 + 2 * i, 2)));
      (i < key_sample ? peak_before : peak_after) = std::max(i < key_sample ? peak_before : peak_after, v);
    }
    EXPECT_EQ(peak_before, 0) << "nothing keyed before B0h";
    if (key_on) EXPECT_GT(peak_after, 1000);
    else EXPECT_EQ(peak_after, 0);
  }
}

}  // namespace
}  // namespace pcsim
