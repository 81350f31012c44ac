// The keyboard filter on the emulated PC, through its BIOS keyboard handler:
// only the Esc make code reaches the BIOS while the filter is installed, and
// the Shift, Ctrl and Alt keys let go meanwhile are up for the BIOS after it.
#include "loader_harness.h"

namespace loader_test {
namespace {

constexpr uint16_t esc_key = 0x011B;

pcsim::KeyEvent keys_during_draw(std::vector<uint8_t> bytes, uint64_t delay_us = 20'000) {
  pcsim::KeyEvent e;
  e.on_symbol = "put_pixel";
  e.delay_us = delay_us;
  e.bytes = std::move(bytes);
  return e;
}

// Acknowledge pulses on port 61h (bit 7 raised) in one phase.
unsigned keyboard_acks(const Machine& m, int phase) {
  unsigned n = 0;
  for (const auto& a : m.port_log())
    if (a.write && a.port == 0x61 && (a.value & 0x80) && a.phase == phase) ++n;
  return n;
}

struct Swallowed {
  const char* name;
  std::vector<uint8_t> bytes;
};

class FilterSwallows : public ::testing::TestWithParam<Swallowed> {};

TEST_P(FilterSwallows, NothingReachesTheBiosAndEveryByteIsAcknowledged) {
  const auto& c = GetParam();
  auto config = config_for(AdapterFamily::et4000);
  config.keys = {keys_during_draw(c.bytes), esc_at_wait(10'000)};
  auto m = boot(config);
  ASSERT_EQ(m->run_until("key_available"), pcsim::StopReason::breakpoint);
  EXPECT_TRUE(m->bios_keyboard_buffer().empty());
  EXPECT_EQ(m->bios_shift_state(), 0);
  EXPECT_FALSE(m->reboot_requested());
  EXPECT_EQ(keyboard_acks(*m, phase_index("drawing")), c.bytes.size());

  // The Esc after them still arrives: keyboard and PIC were acknowledged.
  ASSERT_EQ(m->run(), pcsim::StopReason::exited);
  EXPECT_EQ(m->exit_code(), 0);
  EXPECT_EQ(m->bios_keyboard_buffer(), (std::vector<uint16_t>{esc_key}));
}

INSTANTIATE_TEST_SUITE_P(Sequences, FilterSwallows,
                         ::testing::Values(Swallowed{"letter", {0x1E, 0x9E}}, Swallowed{"enter", {0x1C, 0x9C}},
                                           Swallowed{"space_and_digit", {0x39, 0xB9, 0x02, 0x82}},
                                           Swallowed{"e0_right_arrow", {0xE0, 0x4D, 0xE0, 0xCD}},
                                           Swallowed{"e0_right_ctrl", {0xE0, 0x1D, 0xE0, 0x9D}},
                                           Swallowed{"e1_pause", {0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5}},
                                           Swallowed{"ctrl_alt_del", {0x1D, 0x38, 0x53, 0xD3, 0xB8, 0x9D}},
                                           Swallowed{"ctrl_c", {0x1D, 0x2E, 0xAE, 0x9D}},
                                           Swallowed{"shift_held", {0x2A, 0x36}},
                                           Swallowed{"caps_lock", {0x3A, 0xBA}},
                                           Swallowed{"esc_break_alone", {0x81}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Esc pressed during the drawing: one keystroke per make code (typematic
// repeats included), none for the break; the wait ends on its first pass and
// the keystrokes are still buffered at the end.
TEST(FilterPassesEsc, OneKeystrokePerMakeCode) {
  struct Case {
    std::vector<uint8_t> bytes;
    size_t keystrokes;
  };
  for (const Case& c : {Case{{0x01, 0x81}, 1}, Case{{0x01, 0x01, 0x01, 0x81}, 3}}) {
    SCOPED_TRACE(c.keystrokes);
    auto config = config_for(AdapterFamily::et4000);
    config.keys = {keys_during_draw(c.bytes)};
    auto m = boot(config);
    ASSERT_EQ(m->run_until("key_available"), pcsim::StopReason::breakpoint);
    EXPECT_EQ(vram_picture(*m), stored_picture());  // the drawing went on to the end
    ASSERT_EQ(m->run(), pcsim::StopReason::exited);
    EXPECT_EQ(m->exit_code(), 0);
    EXPECT_EQ(m->function_entries("key_available"), 1u);
    EXPECT_EQ(m->bios_keyboard_buffer(), std::vector<uint16_t>(c.keystrokes, esc_key));
  }
}

// A key pressed before the filter is installed (during detection) reaches the
// BIOS and ends the wait as soon as the picture is complete.
TEST(FilterPassesEsc, KeyPressedBeforeTheHookEndsTheWait) {
  pcsim::KeyEvent early;
  early.on_symbol = "detect_svga";
  early.bytes = {0x1E, 0x9E};
  auto config = config_for(AdapterFamily::et4000);
  config.keys = {early};
  auto m = boot(config);
  ASSERT_EQ(m->run(), pcsim::StopReason::exited);
  EXPECT_EQ(m->function_entries("key_available"), 1u);
  EXPECT_EQ(m->bios_keyboard_buffer(), (std::vector<uint16_t>{0x1E61}));
}

// Shift, Ctrl and Alt across the filter: pressed before it is installed
// (from the start of main), then bytes during the drawing; at the credits, with
// the filter removed, the BIOS's flags are those of the keys still down.
struct HeldAcross {
  const char* name;
  std::vector<uint8_t> before, during;
  uint8_t shift, held, right;  // 0040:0017, 0040:0018, bits 2-3 of 0040:0096
};

class FilterReleasesModifiers : public ::testing::TestWithParam<HeldAcross> {};

TEST_P(FilterReleasesModifiers, BiosFlagsMatchTheKeysStillDown) {
  const auto& c = GetParam();
  pcsim::KeyEvent early;
  early.on_symbol = "main";
  early.bytes = c.before;
  auto config = config_for(AdapterFamily::et4000);
  config.keys = {early, keys_during_draw(c.during), esc_at_wait(10'000)};
  // Slow enough that the bytes before, one a millisecond, all reach the
  // BIOS before the filter goes in.
  config.cpu_mhz = 1.0;
  auto m = boot(config);
  ASSERT_EQ(m->run_until("hook_keyboard"), pcsim::StopReason::breakpoint);
  ASSERT_EQ(m->keyboard_acknowledge_pulses(), c.before.size());
  ASSERT_EQ(m->run_until("show_credits"), pcsim::StopReason::breakpoint);
  EXPECT_EQ(m->bios_shift_state(), c.shift);
  EXPECT_EQ(m->peek8(0x418), c.held);
  EXPECT_EQ(m->peek8(0x496) & 0x0C, c.right);
  ASSERT_EQ(m->run(), pcsim::StopReason::exited);
  EXPECT_EQ(m->exit_code(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, FilterReleasesModifiers,
    ::testing::Values(
        HeldAcross{"left_shift_released", {0x2A}, {0xAA}, 0, 0, 0},
        HeldAcross{"right_shift_released", {0x36}, {0xB6}, 0, 0, 0},
        HeldAcross{"left_ctrl_released", {0x1D}, {0x9D}, 0, 0, 0},
        HeldAcross{"left_alt_released", {0x38}, {0xB8}, 0, 0, 0},
        HeldAcross{"right_ctrl_released", {0xE0, 0x1D}, {0xE0, 0x9D}, 0, 0, 0},
        HeldAcross{"right_alt_released", {0xE0, 0x38}, {0xE0, 0xB8}, 0, 0, 0},
        HeldAcross{"shift_and_ctrl_released", {0x2A, 0x1D}, {0x1E, 0x9E, 0x9D, 0xAA}, 0, 0, 0},
        // Untouched: keys still down, and keys the BIOS saw go up itself.
        HeldAcross{"shift_still_down", {0x2A}, {0x1E, 0x9E}, 0x02, 0, 0},
        HeldAcross{"shift_released_and_pressed_again", {0x2A}, {0xAA, 0x2A}, 0x02, 0, 0},
        HeldAcross{"released_before_the_hook", {0x2A, 0x1D, 0xAA, 0x9D}, {0x1E, 0x9E}, 0, 0, 0},
        HeldAcross{"one_ctrl_of_two_released", {0x1D, 0xE0, 0x1D}, {0xE0, 0x9D}, 0x04, 0x01, 0},
        HeldAcross{"one_alt_of_two_released", {0x38, 0xE0, 0x38}, {0xB8}, 0x08, 0, 0x08},
        // clang-format off
        HeldAcross{"fake_shift_release_of_a_grey_key", {0x2A}, {0xE0, 0xAA, 0xE0, 0x52, 0xE0, 0xD2, 0xE0, 0x2A}, 0x02, 0, 0},
        // clang-format on
        HeldAcross{"pause_key_while_ctrl_down", {0x1D}, {0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5}, 0x04, 0x01, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// hook_keyboard takes the vector and unhook_keyboard gives back exactly the
// two words it found; afterwards every key reaches the BIOS again.
TEST(FilterLifecycle, VectorRestoredAndKeysWorkDuringTheCredits) {
  pcsim::KeyEvent during_credits;
  during_credits.on_symbol = "show_credits";
  during_credits.bytes = {0x2A, 0x1E, 0x9E, 0xAA, 0x1C, 0x9C};  // Shift+A, Enter
  auto config = config_for(AdapterFamily::et4000);
  config.keys = {esc_at_wait(), during_credits};
  auto m = boot(config);
  const auto bios_vector = m->vector_at_start(9);

  ASSERT_EQ(m->run_until("put_pixel"), pcsim::StopReason::breakpoint);
  auto hooked = m->vector(9);
  EXPECT_EQ(hooked.segment, m->program_segment());
  EXPECT_EQ(hooked.offset, m->symbol_offset("keyboard_filter_isr"));
  EXPECT_EQ(m->peek16(m->linear_of("old_int9_vector")), bios_vector.offset);
  EXPECT_EQ(m->peek16(m->linear_of("old_int9_vector", 2)), bios_vector.segment);

  ASSERT_EQ(m->run_until("show_credits"), pcsim::StopReason::breakpoint);
  EXPECT_EQ(m->vector(9), bios_vector);
  ASSERT_EQ(m->run(), pcsim::StopReason::exited);
  EXPECT_EQ(m->exit_code(), 0);
  EXPECT_EQ(m->bios_keyboard_buffer(), (std::vector<uint16_t>{esc_key, 0x1E41, 0x1C0D}));
}

}  // namespace
}  // namespace loader_test
