// The whole show on the emulated PC: phases in order, the draw in column
// order, the wait, and how a waiting keystroke ends it.
#include "loader_harness.h"

namespace loader_test {
namespace {

TEST(MainSequence, WholeRunPassesEveryPhaseInOrderAndExitsWithZero) {
  auto config = config_for(AdapterFamily::et4000);
  config.keys = {esc_at_wait()};
  auto m = boot(config);
  ASSERT_EQ(m->run(), pcsim::StopReason::exited);
  EXPECT_EQ(m->exit_code(), 0);
  EXPECT_TRUE(m->stdout_bytes().empty());

  // Every phase but the no-card exit, each once, in the order of the show.
  std::vector<std::string> seen;
  uint64_t previous = 0;
  for (const auto& p : m->phase_marks()) {
    seen.push_back(p.name);
    EXPECT_GE(p.instruction, previous) << p.name;
    previous = p.instruction;
  }
  std::vector<std::string> expected = {
      "detection", "graphics_mode", "keyboard_filtered", "palette",  "sound_setup", "drawing",
      "waiting",   "fade",          "text_mode",         "shutdown", "credits"};
  EXPECT_EQ(seen, expected);

  // Mode 2Eh for the picture, then mode 3 twice in a row.
  EXPECT_EQ(mode_sets(*m), (std::vector<uint16_t>{0x2E, 0x03, 0x03}));

  // Column order: every column crosses the five banks, so the bank register
  // runs 0..4 once per column, 3,200 switches in all.
  auto banks = bank_writes(*m, AdapterFamily::et4000, phase_index("drawing"));
  ASSERT_EQ(banks.size(), 3200u);
  for (size_t i = 0; i < banks.size(); ++i) ASSERT_EQ(banks[i], (i % 5) * 0x11) << "switch " << i;
  EXPECT_EQ(m->vector(9), m->vector_at_start(9));
}

TEST(MainSequence, PutPixelIsCalledOncePerPixel) {
  auto config = config_for(AdapterFamily::vesa);
  config.keys = {esc_at_wait()};
  auto m = boot(config);
  ASSERT_EQ(m->run_until("key_available"), pcsim::StopReason::breakpoint);
  EXPECT_EQ(m->function_entries("put_pixel"), 640u * 480u);
  EXPECT_EQ(m->function_entries("draw_picture"), 1u);
}

// A keystroke already waiting ends the wait on its first pass, and stays in
// the BIOS buffer to the end. A keystroke word of 0 counts as a key too.
TEST(MainSequence, WaitingKeystrokeEndsTheWaitAtOnce) {
  for (uint16_t word : {uint16_t(0x1E61), uint16_t(0x0000)}) {
    SCOPED_TRACE(word);
    auto config = config_for(AdapterFamily::et4000);
    config.type_ahead = {word};
    auto m = boot(config);
    ASSERT_EQ(m->run(), pcsim::StopReason::exited);
    EXPECT_EQ(m->exit_code(), 0);
    EXPECT_EQ(m->function_entries("key_available"), 1u);
    EXPECT_EQ(m->bios_keyboard_buffer(), (std::vector<uint16_t>{word}));
  }
}

// Without a card, and with an AdLib alone (its chip at 388h, where the
// loader does not look: it takes the chip at base+8 of its six base ports).
TEST(MainSequence, WithoutACardTheShowIsSilentAndNoDriverCallIsMade) {
  for (auto kind : {pcsim::SoundConfig::Kind::none, pcsim::SoundConfig::Kind::fm_only}) {
    SCOPED_TRACE(int(kind));
    auto config = config_for(AdapterFamily::paradise);
    config.sound.kind = kind;
    config.sound.base = 0x388;
    config.keys = {esc_at_wait()};
    auto m = boot(config);
    ASSERT_EQ(m->run(), pcsim::StopReason::exited);
    EXPECT_EQ(m->exit_code(), 0);
    EXPECT_EQ(program_word(*m, "sound_off"), 1);
    EXPECT_EQ(m->function_entries("load_fm_driver"), 0u);
    EXPECT_EQ(m->function_entries("song_playing"), 0u);
    EXPECT_EQ(m->function_entries("show_credits"), 1u);
    EXPECT_TRUE(m->opl_writes().empty());
    // The scan ends at 210h.
    EXPECT_EQ(m->peek16(m->linear_of("sound_state", 5)), 0x210);
  }
}

// A DSP answers but no FM chip does: the driver refuses to start, and from
// there on the run is that of a machine without a card.
TEST(MainSequence, DspWithoutFmChipLeavesTheShowSilent) {
  auto config = config_for(AdapterFamily::vesa);
  config.sound.kind = pcsim::SoundConfig::Kind::sound_blaster;
  config.sound.base = 0x240;
  config.sound.opl_absent = true;
  config.keys = {esc_at_wait()};
  auto m = boot(config);
  ASSERT_EQ(m->run(), pcsim::StopReason::exited);
  EXPECT_EQ(m->exit_code(), 0);
  EXPECT_EQ(m->peek16(m->linear_of("sound_state", 5)), 0x240);
  EXPECT_EQ(m->function_entries("load_fm_driver"), 1u);
  EXPECT_EQ(m->function_entries("init_fm_driver"), 1u);
  EXPECT_EQ(m->function_entries("play_song"), 0u);
  EXPECT_EQ(m->function_entries("song_playing"), 0u);
  EXPECT_EQ(m->function_entries("stop_song"), 0u);
  EXPECT_EQ(program_word(*m, "sound_off"), 1);
  EXPECT_EQ(m->vector(8), m->vector_at_start(8));
}

}  // namespace
}  // namespace loader_test

namespace loader_test {
namespace {

// DOS has no block for the driver: the music stays off, as without a card,
// and nothing jumps to a driver that was never copied.
TEST(MainSequence, RefusedDriverBlockLeavesTheShowSilent) {
  auto config = config_for(AdapterFamily::et4000);
  config.sound.kind = pcsim::SoundConfig::Kind::sound_blaster;
  config.dos_refuse_allocation = true;
  config.keys = {esc_at_wait()};
  auto m = boot(config);
  ASSERT_EQ(m->run(), pcsim::StopReason::exited);
  EXPECT_EQ(m->exit_code(), 0);
  EXPECT_EQ(program_word(*m, "sound_off"), 1);
  EXPECT_EQ(m->function_entries("init_fm_driver"), 1u);
  EXPECT_EQ(m->function_entries("far_call_driver"), 0u);
  EXPECT_EQ(m->function_entries("play_song"), 0u);
}

}  // namespace
}  // namespace loader_test

namespace loader_test {
namespace {

// On a processor older than the 386 the program says so and ends before its
// first 386 instruction (the emulated 8086 or 286 stops the run at one).
TEST(MainSequence, ProcessorOlderThanA386GetsOneLineAndErrorlevel3) {
  for (auto model : {pcsim::CpuModel::i8086, pcsim::CpuModel::i286}) {
    auto config = config_for(AdapterFamily::vesa);
    config.cpu_model = model;
    auto m = boot(config);
    ASSERT_EQ(m->run(), pcsim::StopReason::exited) << m->fault_description();
    EXPECT_EQ(m->exit_code(), 3);
    const std::string expected = "This program needs a 386 or later.\r\n";
    EXPECT_EQ(std::string(m->stdout_bytes().begin(), m->stdout_bytes().end()), expected);
    EXPECT_EQ(m->function_entries("main"), 0u);
    // Nothing but the message and the exit: no memory shrunk, no mode set.
    std::vector<uint16_t> services;
    for (const auto& call : m->service_log()) services.push_back(uint16_t(call.vector << 8 | call.in.ah()));
    EXPECT_EQ(services, (std::vector<uint16_t>{0x2109, 0x214C}));
  }
}

}  // namespace
}  // namespace loader_test
