// The keyboard filter on the emulated PC, through its BIOS keyboard handler:
// only the Esc make code reaches the BIOS while the filter is installed.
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

INSTANTIATE_TEST_SUITE_P(
    Sequences, FilterSwallows,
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
