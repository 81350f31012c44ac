// The credits scroll and the no-card exit, on the emulated PC.
#include "../common/expected_output.h"
#include "loader_harness.h"

namespace loader_test {
namespace {

constexpr unsigned row_bytes = 160;

// What screen row r shows after a copy of the stored screen to `destination`.
std::vector<uint8_t> expected_screen(unsigned destination) {
  std::vector<uint8_t> screen(4000);
  for (unsigned i = 0; i < 4000; i += 2) {
    screen[i] = 0x20;  // mode 3 clears to blanks on attribute 07h
    screen[i + 1] = 0x07;
  }
  const auto& stored = stored_credits();
  for (unsigned i = destination; i < 4000; ++i) screen[i] = stored[i - destination];
  return screen;
}

TEST(Credits, ScrollsUpOneRowPerRetraceAndEndsOneRowBelowTheTop) {
  auto config = config_for(AdapterFamily::et4000);
  config.keys = {esc_at_wait()};
  auto m = boot(config);
  ASSERT_EQ(m->run_until("show_credits"), pcsim::StopReason::breakpoint);
  EXPECT_EQ(m->vector(9), m->vector_at_start(9));  // the filter is gone before the scroll
  unsigned waits = m->retrace_waits_seen();

  // Before each wait the screen shows the previous copy: 3680, 3520, ..., 160.
  ASSERT_EQ(m->run_until("wait_retrace_end"), pcsim::StopReason::breakpoint);
  EXPECT_EQ(m->text_screen(), expected_screen(4000));  // nothing copied yet
  for (unsigned copy = 0; copy < 22; ++copy) {
    ASSERT_EQ(m->run_until("wait_retrace_end"), pcsim::StopReason::breakpoint);
    ASSERT_EQ(m->text_screen(), expected_screen(3680 - copy * row_bytes)) << "after copy " << copy + 1;
  }
  ASSERT_EQ(m->run(), pcsim::StopReason::exited);
  EXPECT_EQ(m->exit_code(), 0);
  EXPECT_EQ(m->retrace_waits_seen() - waits, 23u);
  EXPECT_EQ(m->function_entries("wait_retrace_end"), 130u + 23u);

  // Row 0 blank, rows 1-24 = stored rows 0-23.
  auto screen = m->text_screen();
  EXPECT_EQ(screen, expected_screen(160));
  const auto& stored = stored_credits();
  EXPECT_TRUE(std::equal(stored.begin(), stored.begin() + 3840, screen.begin() + 160));

  // Cursor of page 0 at row 23, column 0.
  const auto& last = m->service_log().back();
  EXPECT_EQ(last.vector, 0x21);  // then only the exit
  bool cursor_set = false;
  for (const auto& call : m->service_log()) {
    if (call.vector == 0x10 && call.in.ah() == 0x02) {
      cursor_set = true;
      EXPECT_EQ(call.in.bh(), 0);
      EXPECT_EQ(call.in.dx(), 0x1700);
    }
  }
  EXPECT_TRUE(cursor_set);
  EXPECT_EQ(m->peek16(0x450), 0x1700);  // BIOS cursor position of page 0: row high, column low
}

TEST(NoCard, PrintsTheMessageAndEndsWithTheDollarCode) {
  auto m = boot(config_for(AdapterFamily::vga));
  ASSERT_EQ(m->run(), pcsim::StopReason::exited);
  const auto& out = m->stdout_bytes();
  EXPECT_EQ(std::string(out.begin(), out.end()), expected::no_card_output);
  EXPECT_EQ(m->exit_code(), expected::no_card_exit_code);

  // No mode set, no palette, vector 9 never written, no sound port touched.
  EXPECT_TRUE(mode_sets(*m).empty());
  for (const auto& call : m->service_log()) {
    if (call.vector != 0x10) continue;
    EXPECT_NE(call.in.ax(), 0x1012);
  }
  EXPECT_EQ(m->vector(9), m->vector_at_start(9));
  EXPECT_EQ(m->function_entries("hook_keyboard"), 0u);
  for (const auto& a : m->port_log()) {
    bool sound_port = (a.port >= 0x210 && a.port <= 0x26F) || a.port == 0x388 || a.port == 0x389;
    EXPECT_FALSE(sound_port) << std::hex << a.port;
    EXPECT_FALSE(a.write && (a.port == 0x3C8 || a.port == 0x3C9)) << std::hex << a.port;
  }
  EXPECT_EQ(m->function_entries("set_svga_mode"), 0u);
}

}  // namespace
}  // namespace loader_test
