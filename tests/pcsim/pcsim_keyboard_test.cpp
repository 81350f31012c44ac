// Keyboard: scripted scan codes -> IRQ 1 -> the BIOS INT 9 handler -> the
// BIOS buffer -> INT 16h; shift state; Ctrl+Alt+Del; chaining from a filter.
#include <vector>

#include "pcsim_test_progs.h"

namespace pcsim::testing {
namespace {

struct KeyCase {
  const char* name;
  std::vector<uint8_t> bytes;   // Esc make/break is appended
  uint16_t read_with;           // 0: poll 01h then 00h, 1: blocking 00h, 2: blocking 10h
  std::vector<uint16_t> words;  // keystrokes read before the Esc
  uint8_t shift_after_first;    // 0040:0017 right after the first keystroke was read
};

class KeyTranslationTest : public ProgTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(KeyTranslationTest, BytesBecomeKeystrokeWords) {
  const KeyCase& k = GetParam();
  MachineConfig c;
  std::vector<uint8_t> bytes = k.bytes;
  bytes.insert(bytes.end(), {0x01, 0x81});
  c.keys.push_back(KeyEvent{2000, "", 0, bytes});
  auto m = boot_prog("keys", c);
  ASSERT_TRUE(m);
  set_param(*m, 0, k.read_with);
  ASSERT_EQ(m->run(), StopReason::exited) << m->fault_description();
  ASSERT_EQ(result(*m, 0), k.words.size() + 1);
  for (size_t i = 0; i < k.words.size(); ++i) EXPECT_EQ(result(*m, 1 + 2 * i), k.words[i]) << "keystroke " << i;
  EXPECT_EQ(result(*m, 1 + 2 * k.words.size()), 0x011B);
  if (!k.words.empty()) { EXPECT_EQ(result(*m, 2), k.shift_after_first); }
  // Every byte went through the BIOS handler, which acknowledged it; the
  // Esc break comes a millisecond after the program has ended.
  EXPECT_EQ(m->keyboard_acknowledge_pulses(), bytes.size() - 1);
  EXPECT_TRUE(m->bios_keyboard_buffer().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Us, KeyTranslationTest,
    ::testing::Values(
        KeyCase{"letter", {0x1E, 0x9E}, 0, {0x1E61}, 0x00},
        KeyCase{"shifted", {0x2A, 0x1E, 0x9E, 0xAA}, 0, {0x1E41}, 0x02},
        KeyCase{"right_shift_digit", {0x36, 0x02, 0x82, 0xB6}, 0, {0x0221}, 0x01},
        KeyCase{"ctrl", {0x1D, 0x1E, 0x9E, 0x9D}, 0, {0x1E01}, 0x04},
        KeyCase{"alt", {0x38, 0x1E, 0x9E, 0xB8}, 0, {0x1E00}, 0x08},
        KeyCase{"right_ctrl_e0", {0xE0, 0x1D, 0x1E, 0x9E, 0xE0, 0x9D}, 0, {0x1E01}, 0x04},
        KeyCase{"caps_lock", {0x3A, 0xBA, 0x1E, 0x9E}, 0, {0x1E41}, 0x40},
        KeyCase{"caps_and_shift", {0x3A, 0xBA, 0x2A, 0x1E, 0x9E, 0xAA}, 0, {0x1E61}, 0x42},
        KeyCase{"keypad_without_num_lock", {0x48, 0xC8}, 0, {0x4800}, 0x00},
        KeyCase{"keypad_with_num_lock", {0x45, 0xC5, 0x48, 0xC8}, 0, {0x4838}, 0x20},
        KeyCase{"grey_up_standard", {0xE0, 0x48, 0xE0, 0xC8}, 0, {0x4800}, 0x00},
        KeyCase{"grey_up_enhanced", {0xE0, 0x48, 0xE0, 0xC8}, 2, {0x48E0}, 0x00},
        KeyCase{"grey_up_with_fake_shift", {0xE0, 0x2A, 0xE0, 0x48, 0xE0, 0xC8, 0xE0, 0xAA}, 0, {0x4800}, 0x00},
        KeyCase{"keypad_enter", {0xE0, 0x1C, 0xE0, 0x9C}, 1, {0x1C0D}, 0x00},
        KeyCase{"f1_blocking", {0x3B, 0xBB}, 1, {0x3B00}, 0x00},
        KeyCase{"two_keys", {0x1E, 0x9E, 0x30, 0xB0}, 1, {0x1E61, 0x3062}, 0x00},
        KeyCase{"break_only", {0x9E}, 0, {}, 0x00}),
    [](const auto& info) { return std::string(info.param.name); });

class KeyboardTest : public ProgTest {};

TEST_F(KeyboardTest, CtrlAltDelIsARebootEvent) {
  for (bool grey : {false, true}) {
    MachineConfig c;
    std::vector<uint8_t> b = {0x1D, 0x38};
    if (grey) b.push_back(0xE0);
    b.push_back(0x53);
    c.keys.push_back(KeyEvent{2000, "", 0, b});
    auto m = boot_prog("keys", c);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->run(), StopReason::reboot);
    EXPECT_TRUE(m->reboot_requested());
    EXPECT_FALSE(m->exit_code());
    EXPECT_EQ(m->bios_shift_state() & 0x0C, 0x0C);
  }
}

TEST_F(KeyboardTest, TypeAheadIsWaitingAtStart) {
  MachineConfig c;
  c.type_ahead = {0x1E61, 0x011B};
  auto m = boot_prog("keys", c);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->bios_keyboard_buffer(), (std::vector<uint16_t>{0x1E61, 0x011B}));
  ASSERT_EQ(m->run(), StopReason::exited);
  EXPECT_EQ(result(*m, 0), 2);
  EXPECT_EQ(result(*m, 1), 0x1E61);
}

TEST_F(KeyboardTest, BytesWaitUntilThePreviousWasRead) {
  MachineConfig c;
  c.keys.push_back(KeyEvent{1000, "", 0, {0x1E, 0x9E, 0x01, 0x81}});
  auto m = boot_prog("keys", c);
  ASSERT_TRUE(m);
  ASSERT_EQ(m->run(), StopReason::exited);
  std::vector<uint64_t> reads;
  for (const auto& p : m->port_log())
    if (!p.write && p.port == 0x60) reads.push_back(p.time_ns);
  ASSERT_EQ(reads.size(), 3u);  // the Esc break would come after the program's end
  EXPECT_GE(reads[0], 1'000'000u);
  for (size_t i = 1; i < reads.size(); ++i) {
    EXPECT_GE(reads[i] - reads[i - 1], 1'000'000u);
    EXPECT_LT(reads[i] - reads[i - 1], 1'100'000u);
  }
}

TEST_F(KeyboardTest, FilterChainsToBiosHandlerByFarJump) {
  MachineConfig c;
  c.keys.push_back(KeyEvent{1000, "", 0, {0x1E, 0x9E, 0x01, 0x81}});
  auto m = boot_prog("chain", c);
  ASSERT_TRUE(m);
  ASSERT_EQ(m->run(), StopReason::exited) << m->fault_description();
  EXPECT_EQ(result(*m, 0), 0x011B);  // only Esc reached the BIOS buffer
  EXPECT_EQ(result(*m, 1), 2);       // 1Eh, 9Eh dropped by the filter
  EXPECT_GE(result(*m, 2), 2);       // INT 16h went through the hook and on to the BIOS
  unsigned reads_of_esc = 0;
  for (const auto& p : m->port_log())
    if (!p.write && p.port == 0x60 && p.value == 0x01) reads_of_esc += p.repeat;
  EXPECT_EQ(reads_of_esc, 2u);  // the filter's read and the BIOS handler's own
  EXPECT_EQ(m->keyboard_acknowledge_pulses(), 3u);
  EXPECT_EQ(m->vector(9), m->vector_at_start(9));
  EXPECT_TRUE(m->bios_keyboard_buffer().empty());
}

}  // namespace
}  // namespace pcsim::testing
