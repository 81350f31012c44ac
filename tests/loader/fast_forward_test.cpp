// Idle fast-forward against the reference mode: the shipped loader in each
// configuration that changes what it polls and when, run both ways, must
// leave the same counts, phases, logs and screens (tests/common/same_run.h).
#include <gtest/gtest.h>

#include "../common/same_run.h"
#include "loader_harness.h"

namespace loader_test {
namespace {

struct FastCase {
  const char* name;
  AdapterFamily family;
  bool sound;
  std::vector<pcsim::KeyEvent> keys;
  double cpu_mhz = 33.0;
  pcsim::CpuModel cpu = pcsim::CpuModel::i386;
  uint64_t max_ms = 600'000;
  bool polls = true;            // the run has a wait that fast-forward must take
  uint64_t pause_every_ns = 0;  // the fast run in steps of run_until_time
};

pcsim::KeyEvent key_at(uint64_t us, std::vector<uint8_t> bytes) {
  pcsim::KeyEvent e;
  e.at_us = us;
  e.bytes = std::move(bytes);
  return e;
}

pcsim::KeyEvent key_on(const char* symbol, uint64_t delay_us, std::vector<uint8_t> bytes) {
  pcsim::KeyEvent e;
  e.on_symbol = symbol;
  e.delay_us = delay_us;
  e.bytes = std::move(bytes);
  return e;
}

// Letters pressed and released every few milliseconds while the song plays,
// then Esc: the filter swallows them between the driver's ticks.
std::vector<pcsim::KeyEvent> key_storm() {
  std::vector<pcsim::KeyEvent> keys;
  for (uint64_t i = 0; i < 40; ++i)
    keys.push_back(key_on("key_available", 3'000 * i + 700, {uint8_t(0x10 + i % 12), uint8_t(0x90 + i % 12)}));
  keys.push_back(esc_at_wait(200'000));
  return keys;
}

std::vector<FastCase> cases() {
  std::vector<FastCase> v;
  const std::pair<const char*, AdapterFamily> families[] = {
      {"vesa", AdapterFamily::vesa},       {"paradise", AdapterFamily::paradise},
      {"trident", AdapterFamily::trident}, {"et3000", AdapterFamily::et3000},
      {"et4000", AdapterFamily::et4000},   {"vga", AdapterFamily::vga}};
  static std::vector<std::string> names;
  names.reserve(32);
  for (auto [name, family] : families)
    for (bool sound : {true, false}) {
      names.push_back(std::string(name) + (sound ? "_sb220" : "_silent"));
      // Without an SVGA adapter the loader prints its message and ends.
      // clang-format off
      v.push_back({names.back().c_str(), family, sound, {esc_at_wait(1'500'000)}, 33.0, pcsim::CpuModel::i386,
                   600'000, family != AdapterFamily::vga});
      // clang-format on
    }
  // clang-format off
  v.push_back({"key_storm_during_music", AdapterFamily::vesa, true, key_storm()});
  v.push_back({"keys_on_symbols", AdapterFamily::et4000, true,
               {key_on("hook_keyboard", 0, {0x2A}), key_on("fade_out", 5'000, {0xAA, 0x1E, 0x9E}),
                key_at(400'000, {0x39, 0xB9}), esc_at_wait(800'000)}});
  v.push_back({"cpu_4_mhz", AdapterFamily::vesa, true, {esc_at_wait(1'000'000)}, 4.0});
  // At 700 MHz the fade's retrace waits alone take hundreds of millions of
  // instructions; the run is cut 0.4 s in, during the wait.
  v.push_back({"cpu_700_mhz", AdapterFamily::paradise, true, {esc_at_wait(100'000)}, 700.0, pcsim::CpuModel::i386, 400});
  v.push_back({"paused_every_70ms", AdapterFamily::trident, true, {esc_at_wait(1'000'000)}, 33.0, pcsim::CpuModel::i386,
               600'000, true, 70'000'000});
  v.push_back({"refused_on_8086", AdapterFamily::vesa, true, {esc_at_wait()}, 33.0, pcsim::CpuModel::i8086, 600'000, false});
  v.push_back({"refused_on_286", AdapterFamily::vesa, true, {esc_at_wait()}, 33.0, pcsim::CpuModel::i286, 600'000, false});
  // clang-format on
  return v;
}

class FastForward : public ::testing::TestWithParam<FastCase> {};

TEST_P(FastForward, SameRunAsTheReference) {
  const FastCase& c = GetParam();
  auto config = config_for(c.family);
  if (c.sound) {
    config.sound.kind = pcsim::SoundConfig::Kind::sound_blaster;
    config.sound.base = 0x220;
  }
  config.keys = c.keys;
  config.cpu_mhz = c.cpu_mhz;
  config.cpu_model = c.cpu;
  config.max_emulated_ms = c.max_ms;
  uint64_t credited = same_run::expect_same_run(config, LOADER_EXE, LOADER_ELF, c.pause_every_ns);
  if (c.polls) EXPECT_GT(credited, 0u) << "fast-forward took none of the wait";
  else EXPECT_EQ(credited, 0u);
}

INSTANTIATE_TEST_SUITE_P(Runs, FastForward, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace loader_test
