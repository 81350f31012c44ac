// The loader's sound probe, replayed against the card model with the clock
// advanced as a 386DX/33 would spend it, and which ports each card answers.
#include <gtest/gtest.h>

#include <set>

#include "../../pcsim/clock.h"
#include "../../pcsim/sound/sound_card.h"

namespace pcsim {
namespace {

// Instructions a step of the probe costs on compiled real-mode code: a
// status poll is IN, TEST, Jcc, DEC, Jcc; an empty delay round DEC, Jcc, plus
// the loop's load/store of a volatile counter.
constexpr uint64_t kPollInstructions = 5;
constexpr uint64_t kDelayRoundInstructions = 3;
constexpr uint64_t kPortOpInstructions = 2;

// The ISA bus as the core models it: a device answers its ports, the rest
// float to FFh.
class Bus {
 public:
  Bus(SoundCard& card, Clock& clock) : card_(card), clock_(clock) {}
  uint8_t in(uint16_t port, uint64_t cost = kPortOpInstructions) {
    clock_.advance(cost);
    return card_.claims(port) ? card_.in8(port) : 0xFF;
  }
  void out(uint16_t port, uint8_t v) {
    clock_.advance(kPortOpInstructions);
    if (card_.claims(port)) card_.out8(port, v);
  }
  void spin(unsigned rounds) { clock_.advance(uint64_t(rounds) * kDelayRoundInstructions); }
  uint64_t now_ns() const { return clock_.now_ns(); }

 private:
  SoundCard& card_;
  Clock& clock_;
};

struct ProbeResult {
  unsigned flags = 0;
  unsigned reset_reads = 0;  // read_dsp calls made while waiting for AAh
  unsigned fm_c0_reads = 0;  // status reads of the C0h wait (0 if not reached)
};

// Same steps and bounds as the loader's detection of one port.
class Probe {
 public:
  Probe(Bus& bus, uint16_t base) : bus_(bus), base_(base) {}

  ProbeResult run() {
    ProbeResult r;
    if (reset_dsp(r) && write_dsp(0xE0) && write_dsp(0xC6)) {
      uint8_t b;
      if (read_dsp(b) && b == 0x39) r.flags |= 4;
    }
    write_fm(0x01, 0x00);
    write_fm(0x04, 0x60);
    write_fm(0x04, 0x80);
    unsigned reads;
    if (!wait_fm_status(0x00, reads)) return r;
    write_fm(0x02, 0xFF);
    write_fm(0x04, 0x21);
    if (!wait_fm_status(0xC0, reads)) return r;
    r.fm_c0_reads = reads;
    write_fm(0x04, 0x60);
    write_fm(0x04, 0x80);
    r.flags |= 2;
    return r;
  }

 private:
  bool reset_dsp(ProbeResult& r) {
    bus_.out(base_ + 0x6, 0x01);
    bus_.spin(256);
    bus_.out(base_ + 0x6, 0x00);
    for (int i = 0; i < 32; ++i) {
      uint8_t b;
      ++r.reset_reads;
      if (read_dsp(b) && b == 0xAA) return true;
    }
    return false;
  }
  bool read_dsp(uint8_t& b) {
    for (int i = 0; i < 512; ++i)
      if (bus_.in(base_ + 0xE, kPollInstructions) & 0x80) {
        b = bus_.in(base_ + 0xA);
        return true;
      }
    return false;
  }
  bool write_dsp(uint8_t v) {
    for (int i = 0; i < 512; ++i)
      if (!(bus_.in(base_ + 0xC, kPollInstructions) & 0x80)) {
        bus_.out(base_ + 0xC, v);
        return true;
      }
    return false;
  }
  // 64 reads, then on until 1 ms has passed since they ran out.
  bool wait_fm_status(uint8_t want, unsigned& reads) {
    uint64_t give_up_ns = 0;
    for (reads = 1;; ++reads) {
      if ((bus_.in(base_ + 0x8, kPollInstructions) & 0xE0) == (want & 0xE0)) return true;
      if (reads == 64) give_up_ns = bus_.now_ns() + 1'000'000;
      if (reads >= 64 && bus_.now_ns() >= give_up_ns) return false;
    }
  }
  void write_fm(uint8_t reg, uint8_t v) {
    bus_.out(base_ + 0x8, reg);
    bus_.spin(100);  // index_delay
    bus_.out(base_ + 0x9, v);
    bus_.spin(600);  // data_delay
  }

  Bus& bus_;
  uint16_t base_;
};

SoundConfig blaster(uint16_t base = 0x220) {
  SoundConfig c;
  c.kind = SoundConfig::Kind::sound_blaster;
  c.base = base;
  return c;
}

struct ProbeCase {
  const char* name;
  SoundConfig config;
  uint16_t probed;
  unsigned flags;
};

SoundConfig with(SoundConfig c, void (*edit)(SoundConfig&)) {
  edit(c);
  return c;
}

const ProbeCase kProbeCases[] = {
    {"healthy_card", blaster(), 0x220, 6},
    {"card_at_210", blaster(0x210), 0x210, 6},
    {"other_base_is_silent", blaster(0x240), 0x220, 0},
    {"found_at_its_base", blaster(0x240), 0x240, 6},
    {"aa_on_32nd_read", with(blaster(), [](SoundConfig& c) { c.dsp_ready_on_read = 32; }), 0x220, 6},
    {"aa_on_33rd_read", with(blaster(), [](SoundConfig& c) { c.dsp_ready_on_read = 33; }), 0x220, 2},
    {"dsp_never_answers_reset", with(blaster(), [](SoundConfig& c) { c.dsp_ready_on_read = 0; }), 0x220, 2},
    {"wrong_ident_reply", with(blaster(), [](SoundConfig& c) { c.dsp_ident_reply = 0xC6; }), 0x220, 2},
    {"ident_reply_set_to_39", with(blaster(), [](SoundConfig& c) { c.dsp_ident_reply = 0x39; }), 0x220, 6},
    {"write_busy_forever", with(blaster(), [](SoundConfig& c) { c.dsp_write_busy_forever = true; }), 0x220, 2},
    {"timer_flags_never_set", with(blaster(), [](SoundConfig& c) { c.opl_timer_flags_never_set = true; }), 0x220,
     4},
    {"status_low_bits_set", with(blaster(), [](SoundConfig& c) { c.opl_status_low_bits = 0x1F; }), 0x220, 6},
    {"status_low_bits_like_dosbox", with(blaster(), [](SoundConfig& c) { c.opl_status_low_bits = 0x06; }), 0x220,
     6},
    {"opl_absent", with(blaster(), [](SoundConfig& c) { c.opl_absent = true; }), 0x220, 4},
    {"fm_only", with(blaster(), [](SoundConfig& c) { c.kind = SoundConfig::Kind::fm_only; }), 0x220, 2},
    {"fm_only_other_base", with(blaster(0x240), [](SoundConfig& c) { c.kind = SoundConfig::Kind::fm_only; }),
     0x220, 0},
    {"no_card", with(blaster(), [](SoundConfig& c) { c.kind = SoundConfig::Kind::none; }), 0x220, 0},
};

class SoundProbeTest : public testing::TestWithParam<ProbeCase> {};

TEST_P(SoundProbeTest, FlagsAsTheHardwareAnswers) {
  const ProbeCase& p = GetParam();
  Clock clock;
  SoundCard card(p.config, clock);
  Bus bus(card, clock);
  ProbeResult r = Probe(bus, p.probed).run();
  EXPECT_EQ(r.flags, p.flags);
  if (r.flags & 2) {
    // The 600-round delay after 04h <- 21h outlasts the 80 us count, so the
    // flags are up at the first read.
    EXPECT_EQ(r.fm_c0_reads, 1u);
  }
  if (p.config.kind == SoundConfig::Kind::sound_blaster && p.probed == p.config.base &&
      !p.config.dsp_write_busy_forever) {
    unsigned n = p.config.dsp_ready_on_read;
    EXPECT_EQ(r.reset_reads, (n == 0 || n > 32) ? 32u : n);
  }
}

INSTANTIATE_TEST_SUITE_P(Sound, SoundProbeTest, testing::ValuesIn(kProbeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The same probe run twice on one card (the loader's scan may come back to a
// card whose timer it left running) still finds it.
TEST(SoundProbe, SecondProbeAfterFirstStillPasses) {
  Clock clock;
  SoundCard card(blaster(), clock);
  Bus bus(card, clock);
  EXPECT_EQ(Probe(bus, 0x220).run().flags, 6u);
  EXPECT_EQ(Probe(bus, 0x220).run().flags, 6u);
}

struct ClaimCase {
  const char* name;
  SoundConfig config;
  std::set<uint16_t> ports;
};

SoundConfig kind(SoundConfig::Kind k, uint16_t base, bool opl_absent = false) {
  SoundConfig c = blaster(base);
  c.kind = k;
  c.opl_absent = opl_absent;
  return c;
}

const ClaimCase kClaimCases[] = {
    {"blaster_220",
     kind(SoundConfig::Kind::sound_blaster, 0x220),
     {0x226, 0x228, 0x229, 0x22A, 0x22C, 0x22E, 0x388, 0x389}},
    {"blaster_250",
     kind(SoundConfig::Kind::sound_blaster, 0x250),
     {0x256, 0x258, 0x259, 0x25A, 0x25C, 0x25E, 0x388, 0x389}},
    {"blaster_without_opl", kind(SoundConfig::Kind::sound_blaster, 0x220, true), {0x226, 0x22A, 0x22C, 0x22E}},
    {"fm_only_230", kind(SoundConfig::Kind::fm_only, 0x230), {0x238, 0x239, 0x388, 0x389}},
    {"adlib_388", kind(SoundConfig::Kind::fm_only, 0x388), {0x388, 0x389}},
    {"fm_only_absent", kind(SoundConfig::Kind::fm_only, 0x230, true), {}},
    {"none", kind(SoundConfig::Kind::none, 0x220), {}},
};

class SoundClaimTest : public testing::TestWithParam<ClaimCase> {};

TEST_P(SoundClaimTest, ClaimsExactlyItsPorts) {
  Clock clock;
  SoundCard card(GetParam().config, clock);
  std::set<uint16_t> claimed;
  for (uint16_t port = 0x200; port < 0x400; ++port)
    if (card.claims(port)) claimed.insert(port);
  EXPECT_EQ(claimed, GetParam().ports);
}

INSTANTIATE_TEST_SUITE_P(Sound, SoundClaimTest, testing::ValuesIn(kClaimCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pcsim
