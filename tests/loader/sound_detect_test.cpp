// Sound Blaster / FM chip detection of the shipped program against the
// emulated card: the port scan, what each card variant answers, and the time
// its waits take on a slow and on a fast CPU.
#include "loader_harness.h"

namespace loader_test {
namespace {

using Kind = pcsim::SoundConfig::Kind;

bool is_card_port(uint16_t port) { return port >= 0x210 && port <= 0x26F; }
bool is_pit_port(uint16_t port) { return port >= 0x40 && port <= 0x43; }

// One FM status wait: a run of reads of a base+08h, PIT accesses between them
// included. It failed when the next card access is not an FM write to the
// same port (the probe gives that base up).
struct StatusWait {
  uint32_t reads = 0;
  uint64_t first_ns = 0, last_ns = 0;  // first status read, last access of the run
  bool pit_read = false;
  bool failed = true;
};

// The status waits of log entries [from, end) and the PIT accesses outside them
// after the first card access.
struct WaitReport {
  std::vector<StatusWait> waits;
  unsigned pit_outside_waits = 0;
};

WaitReport status_waits(const std::vector<pcsim::PortAccess>& log, size_t from) {
  WaitReport r;
  bool in_wait = false, card_seen = false;
  uint16_t wait_port = 0;
  for (size_t i = from; i < log.size(); ++i) {
    const auto& a = log[i];
    if (!a.write && is_card_port(a.port) && (a.port & 0xF) == 0x8) {
      if (!in_wait || a.port != wait_port) {
        r.waits.push_back(StatusWait{});
        r.waits.back().first_ns = a.time_ns;
        wait_port = a.port;
        in_wait = true;
      }
      r.waits.back().reads += a.repeat;
      r.waits.back().last_ns = a.time_ns;
      card_seen = true;
    } else if (is_pit_port(a.port)) {
      if (in_wait) {
        r.waits.back().pit_read = true;
        r.waits.back().last_ns = a.time_ns;
      } else if (card_seen) {
        ++r.pit_outside_waits;
      }
    } else if (is_card_port(a.port)) {
      if (in_wait) r.waits.back().failed = !(a.write && a.port == wait_port);
      in_wait = false;
      card_seen = true;
    }
  }
  return r;
}

struct SoundCase {
  const char* name;
  Kind kind;
  uint16_t base;
  void (*tweak)(pcsim::SoundConfig&);
  uint16_t result;
  uint16_t base_after;
  std::vector<uint16_t> probed;  // bases whose DSP reset port was written, in order
  unsigned failed_status_waits;
};

class SoundDetection : public ::testing::TestWithParam<SoundCase> {};

TEST_P(SoundDetection, ScansThePortsAndReportsWhatAnswered) {
  const auto& c = GetParam();
  auto config = config_for(AdapterFamily::vesa);
  config.sound.kind = c.kind;
  config.sound.base = c.base;
  if (c.tweak) c.tweak(config.sound);
  auto m = boot_to_main(config);
  size_t log_start = m->port_log().size();
  EXPECT_EQ(m->call("detect_sound") & 0xFFFF, c.result);
  EXPECT_EQ(m->peek16(m->linear_of("sound_state", 5)), c.base_after);

  std::vector<uint16_t> probed;
  for (const auto& a : m->port_log())
    if (a.write && (a.port & 0xF) == 0x6 && a.port >= 0x210 && a.port <= 0x266 && a.value == 0x01)
      probed.push_back(a.port - 6);
  EXPECT_EQ(probed, c.probed);

  // At this speed a wait that succeeds does so within its 64 reads and the
  // write delays are their round counts: the card's port sequence has no PIT
  // access in it. A wait that fails goes on past 64 reads until 1 ms is up.
  auto report = status_waits(m->port_log(), log_start);
  unsigned failed = 0;
  for (const auto& w : report.waits) {
    if (!w.failed) {
      EXPECT_FALSE(w.pit_read) << "a successful status wait read the PIT";
      continue;
    }
    ++failed;
    EXPECT_GT(w.reads, 64u);
    EXPECT_GE(w.last_ns - w.first_ns, 1'000'000u);
  }
  EXPECT_EQ(failed, c.failed_status_waits);
  EXPECT_EQ(report.pit_outside_waits, 0u);
}

const std::vector<uint16_t> all_ports = {0x220, 0x230, 0x240, 0x250, 0x260, 0x210};

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cards, SoundDetection,
    ::testing::Values(
        SoundCase{"none", Kind::none, 0x220, nullptr, 0, 0x210, all_ports, 6},
        SoundCase{"sb_at_220", Kind::sound_blaster, 0x220, nullptr, 6, 0x220, {0x220}, 0},
        SoundCase{"sb_at_240", Kind::sound_blaster, 0x240, nullptr, 6, 0x240, {0x220, 0x230, 0x240}, 2},
        SoundCase{"sb_at_210_last", Kind::sound_blaster, 0x210, nullptr, 6, 0x210, all_ports, 5},
        SoundCase{"fm_only", Kind::fm_only, 0x220, nullptr, 2, 0x220, {0x220}, 0},
        SoundCase{"adlib_at_388_alone", Kind::fm_only, 0x388, nullptr, 0, 0x210, all_ports, 6},
        SoundCase{"aah_on_32nd_read", Kind::sound_blaster, 0x220,
                  [](pcsim::SoundConfig& s) { s.dsp_ready_on_read = 32; }, 6, 0x220, {0x220}, 0},
        SoundCase{"aah_on_33rd_read", Kind::sound_blaster, 0x220,
                  [](pcsim::SoundConfig& s) { s.dsp_ready_on_read = 33; }, 2, 0x220, {0x220}, 0},
        SoundCase{"wrong_identification", Kind::sound_blaster, 0x220,
                  [](pcsim::SoundConfig& s) { s.dsp_ident_reply = 0xC6; }, 2, 0x220, {0x220}, 0},
        SoundCase{"dsp_write_busy", Kind::sound_blaster, 0x220,
                  [](pcsim::SoundConfig& s) { s.dsp_write_busy_forever = true; }, 2, 0x220, {0x220}, 0},
        SoundCase{"timer_flags_never_set", Kind::sound_blaster, 0x220,
                  [](pcsim::SoundConfig& s) { s.opl_timer_flags_never_set = true; }, 4, 0x220, {0x220}, 1},
        SoundCase{"status_low_bits_ignored", Kind::sound_blaster, 0x220,
                  [](pcsim::SoundConfig& s) { s.opl_status_low_bits = 0x1F; }, 6, 0x220, {0x220}, 0},
        SoundCase{"no_opl", Kind::sound_blaster, 0x220,
                  [](pcsim::SoundConfig& s) { s.opl_absent = true; }, 4, 0x220, {0x220}, 1}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// A healthy card at 220h on a slow and on a fast CPU: found, and every delay
// of the probe lasts its time floor. At 33 MHz the round counts alone are
// longer than the floors; at 700 MHz they are not (100 rounds last about
// 1.1 us there), so the calibrated rounds must make up the difference.
struct SpeedCase {
  const char* name;
  double cpu_mhz;
};

class SoundDelays : public ::testing::TestWithParam<SpeedCase> {};

TEST_P(SoundDelays, CardFoundAndEveryDelayLastsItsFloor) {
  auto config = config_for(AdapterFamily::vesa);
  config.sound.kind = Kind::sound_blaster;
  config.cpu_mhz = GetParam().cpu_mhz;
  auto m = boot_to_main(config);
  size_t log_start = m->port_log().size();
  ASSERT_EQ(m->call("detect_sound") & 0xFFFF, 6u);

  std::vector<pcsim::PortAccess> card;
  for (size_t i = log_start; i < m->port_log().size(); ++i)
    if (is_card_port(m->port_log()[i].port)) card.push_back(m->port_log()[i]);
  unsigned pulses = 0, index_writes = 0, value_writes = 0;
  for (size_t i = 0; i + 1 < card.size(); ++i) {
    const auto &a = card[i], &next = card[i + 1];
    if (!a.write) continue;
    uint64_t gap = next.time_ns - a.time_ns;
    if (a.port == 0x226 && a.value == 0x01) {
      ++pulses;
      EXPECT_TRUE(next.write && next.port == 0x226 && next.value == 0x00);
      EXPECT_GE(gap, 3000u) << "DSP reset pulse";
    } else if (a.port == 0x228) {
      ++index_writes;
      EXPECT_TRUE(next.write && next.port == 0x229);
      EXPECT_GE(gap, 3300u) << "after FM index " << a.value;
    } else if (a.port == 0x229) {
      ++value_writes;
      EXPECT_GE(gap, 23000u) << "after FM value " << a.value;
    }
  }
  EXPECT_EQ(pulses, 1u);
  EXPECT_EQ(index_writes, 7u);  // the timer test's seven register writes
  EXPECT_EQ(value_writes, 6u);  // the last value write ends the log
}

INSTANTIATE_TEST_SUITE_P(Speeds, SoundDelays,
                         ::testing::Values(SpeedCase{"386dx_33", 33.0}, SpeedCase{"fast_700", 700.0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace loader_test
