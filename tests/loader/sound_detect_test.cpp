// Sound Blaster / FM chip detection of the shipped program against the
// emulated card: the port scan and what each card variant answers.
#include "loader_harness.h"

namespace loader_test {
namespace {

using Kind = pcsim::SoundConfig::Kind;

struct SoundCase {
  const char* name;
  Kind kind;
  uint16_t base;
  void (*tweak)(pcsim::SoundConfig&);
  uint16_t result;
  uint16_t base_after;
  std::vector<uint16_t> probed;  // bases whose DSP reset port was written, in order
};

class SoundDetection : public ::testing::TestWithParam<SoundCase> {};

TEST_P(SoundDetection, ScansThePortsAndReportsWhatAnswered) {
  const auto& c = GetParam();
  auto config = config_for(AdapterFamily::vesa);
  config.sound.kind = c.kind;
  config.sound.base = c.base;
  if (c.tweak) c.tweak(config.sound);
  auto m = boot_to_main(config);
  EXPECT_EQ(m->call("detect_sound") & 0xFFFF, c.result);
  EXPECT_EQ(m->peek16(m->linear_of("sound_state", 5)), c.base_after);

  std::vector<uint16_t> probed;
  for (const auto& a : m->port_log())
    if (a.write && (a.port & 0xF) == 0x6 && a.port >= 0x210 && a.port <= 0x266 && a.value == 0x01)
      probed.push_back(a.port - 6);
  EXPECT_EQ(probed, c.probed);
}

const std::vector<uint16_t> all_ports = {0x220, 0x230, 0x240, 0x250, 0x260, 0x210};

INSTANTIATE_TEST_SUITE_P(
    Cards, SoundDetection,
    ::testing::Values(
        SoundCase{"none", Kind::none, 0x220, nullptr, 0, 0x210, all_ports},
        SoundCase{"sb_at_220", Kind::sound_blaster, 0x220, nullptr, 6, 0x220, {0x220}},
        SoundCase{"sb_at_240", Kind::sound_blaster, 0x240, nullptr, 6, 0x240, {0x220, 0x230, 0x240}},
        SoundCase{"sb_at_210_last", Kind::sound_blaster, 0x210, nullptr, 6, 0x210, all_ports},
        SoundCase{"fm_only", Kind::fm_only, 0x220, nullptr, 2, 0x220, {0x220}},
        SoundCase{"aah_on_32nd_read", Kind::sound_blaster, 0x220,
                  [](pcsim::SoundConfig& s) { s.dsp_ready_on_read = 32; }, 6, 0x220, {0x220}},
        SoundCase{"aah_on_33rd_read", Kind::sound_blaster, 0x220,
                  [](pcsim::SoundConfig& s) { s.dsp_ready_on_read = 33; }, 2, 0x220, {0x220}},
        SoundCase{"wrong_identification", Kind::sound_blaster, 0x220,
                  [](pcsim::SoundConfig& s) { s.dsp_ident_reply = 0xC6; }, 2, 0x220, {0x220}},
        SoundCase{"dsp_write_busy", Kind::sound_blaster, 0x220,
                  [](pcsim::SoundConfig& s) { s.dsp_write_busy_forever = true; }, 2, 0x220, {0x220}},
        SoundCase{"timer_flags_never_set", Kind::sound_blaster, 0x220,
                  [](pcsim::SoundConfig& s) { s.opl_timer_flags_never_set = true; }, 4, 0x220, {0x220}},
        SoundCase{"status_low_bits_ignored", Kind::sound_blaster, 0x220,
                  [](pcsim::SoundConfig& s) { s.opl_status_low_bits = 0x1F; }, 6, 0x220, {0x220}},
        SoundCase{"no_opl", Kind::sound_blaster, 0x220,
                  [](pcsim::SoundConfig& s) { s.opl_absent = true; }, 4, 0x220, {0x220}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace loader_test
