// Input status 1: the retrace clock runs on emulated time at the refresh of
// the mode the CRTC is programmed for.
#include <gtest/gtest.h>

#include "video_fixture.h"

namespace pcsim::video_test {
namespace {

// One instruction per nanosecond, so the clock steps exactly.
Card fine_card(AdapterFamily f) { return Card(config_of(f), 1000.0, 1.0); }

struct RefreshCase {
  const char* name;
  AdapterFamily family;
  uint16_t mode;  // set through AH=00h, or VBE for 101h
  double hz;      // the mode's frame rate
  double line_us;
};

const RefreshCase kRefresh[] = {
    {"text_80x25", AdapterFamily::vga, 0x03, 70.09, 31.78},
    {"vbe_101", AdapterFamily::vesa, 0x101, 59.94, 31.78},
    {"tseng_2e", AdapterFamily::et4000, 0x2E, 59.94, 31.78},
    {"paradise_5f", AdapterFamily::paradise, 0x5F, 59.94, 31.78},
    {"trident_5d", AdapterFamily::trident, 0x5D, 59.94, 31.78},
};

class Refresh : public ::testing::TestWithParam<RefreshCase> {};

TEST_P(Refresh, RetraceComesAtTheModesFrameRate) {
  const RefreshCase& c = GetParam();
  Card card(config_of(c.family), 1000.0, 1.0);
  if (c.mode == 0x101) card.int10(0x4F02, 0x0101);
  else card.int10(c.mode);
  ASSERT_EQ(card.adapter.mode(), c.mode);

  // Sample 3DAh every 2 us for one emulated second.
  constexpr uint64_t step_ns = 2000;
  unsigned rising = 0, falling = 0;
  uint64_t longest = 0, run = 0, first_rise = 0, last_rise = 0;
  bool prev = false;
  for (uint64_t t = 0; t < 1'000'000'000; t += step_ns) {
    bool vr = card.in(0x3DA) & 0x08;
    if (vr && !prev) {
      if (!rising) first_rise = t;
      last_rise = t;
      ++rising;
    }
    if (!vr && prev) ++falling;
    run = vr ? run + step_ns : 0;
    if (run > longest) longest = run;
    prev = vr;
    card.clock.advance(step_ns);
  }
  double hz = (rising - 1) * 1e9 / double(last_rise - first_rise);
  EXPECT_NEAR(hz, c.hz, 0.05);
  EXPECT_EQ(card.adapter.retrace_falling_edges_seen(), falling);
  // The pulse lasts two scan lines.
  EXPECT_NEAR(double(longest) / 1000.0, 2 * c.line_us, 2 * step_ns / 1000.0 + 0.1);
}

INSTANTIATE_TEST_SUITE_P(Modes, Refresh, ::testing::ValuesIn(kRefresh),
                         [](const auto& info) { return info.param.name; });

TEST(Retrace, DisplayEnableBitFollowsBlanking) {
  Card card = fine_card(AdapterFamily::vesa);
  card.int10(0x4F02, 0x0101);
  const double line_ns = 800 * 1000.0 / 25.175;
  // Start of line 0: displaying. Late in line 0 (horizontal blanking) and in
  // line 485 (vertical blanking): not displaying. Line 490: retrace, blanked.
  struct Probe {
    double ns;
    uint8_t bits;
  };
  const Probe probes[] = {{10, 0x00},
                          {line_ns * 0.9, 0x01},
                          {line_ns * 485.2, 0x01},
                          {line_ns * 490.2, 0x09},
                          {line_ns * 300.1, 0x00}};
  for (const Probe& p : probes) EXPECT_EQ(card.adapter.input_status1_at(uint64_t(p.ns)) & 0x09, p.bits) << p.ns;
}

// The program's wait: read until bit 3 is 1, then until it is 0. N waits
// take N frames and count N falling edges.
TEST(Retrace, EachWaitEndsOneFrameLater) {
  Card card(config_of(AdapterFamily::vga));  // 33 MHz 386, 4 clocks an instruction
  auto wait_retrace_end = [&] {
    while (!(card.in(0x3DA) & 0x08)) card.clock.advance(3);
    while (card.in(0x3DA) & 0x08) card.clock.advance(3);
  };
  wait_retrace_end();
  uint64_t start = card.clock.now_ns();
  for (int i = 0; i < 23; ++i) wait_retrace_end();
  double frames = (card.clock.now_ns() - start) / (1e9 / 70.09);
  EXPECT_NEAR(frames, 23.0, 0.01);
  EXPECT_EQ(card.adapter.retrace_falling_edges_seen(), 24u);
}

// Reading 3DAh also sets the attribute controller's flip-flop to index.
TEST(Retrace, StatusReadResetsAttributeFlipFlop) {
  Card card = fine_card(AdapterFamily::vga);
  card.out(0x3C0, 0x11);  // index: overscan
  card.in(0x3DA);
  card.out(0x3C0, 0x12);  // index again, not data
  card.out(0x3C0, 0x05);  // data for 12h
  card.out(0x3C0, 0x31);  // back to index, palette address source on
  EXPECT_EQ(card.adapter.regs().attr[0x11], 0x00);
  EXPECT_EQ(card.adapter.regs().attr[0x12], 0x05);
}

}  // namespace
}  // namespace pcsim::video_test
