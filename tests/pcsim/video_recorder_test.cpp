// The frame recorder on a bare card: frames begin where the retrace clock
// says, a still screen is marked as a repeat, a change of mode starts the
// new timing's frames without a sliver of a frame in between.
#include <gtest/gtest.h>

#include <cmath>

#include "../../pcsim/video/frame_recorder.h"
#include "video_fixture.h"

namespace pcsim::video_test {
namespace {

struct Recorded {
  uint64_t time_ns;
  double period_ns;
  bool text, repeat;
};

struct Rig {
  Rig() : card(config_of(AdapterFamily::vesa), 1000.0, 1.0) {}  // 1 ns an instruction
  void run_until(uint64_t ns) {
    while (card.clock.now_ns() < ns) {
      uint64_t next = std::min(ns, rec.next_frame_ns());
      card.clock.advance(card.clock.instructions_until_ns(next));
      rec.capture(card.clock.now_ns());
    }
  }
  Card card;
  std::vector<Recorded> frames;
  FrameRecorder rec{card.adapter, [this](VideoFrame&& f) {
                      frames.push_back({f.time_ns, f.period_ns, f.text, f.repeat});
                      if (!f.repeat) { EXPECT_EQ(f.screen.size(), f.text ? 4000u : 640u * 480u); }
                    }};
};

TEST(FrameRecorder, FramesBeginAtTheRetraceClocksBoundaries) {
  Rig r;
  r.card.int10(0x4F02, 0x0101);
  const double period = 800 * 525 / 25.175 * 1000;  // 640x480: 800 dots x 525 lines at 25.175 MHz
  r.run_until(1'000'000'000);
  ASSERT_EQ(r.frames.size(), 60u);  // frames 0..59 begin within the first second (59.94 Hz)
  for (size_t k = 0; k < r.frames.size(); ++k) {
    EXPECT_EQ(r.frames[k].time_ns, uint64_t(std::ceil(k * period))) << "frame " << k;
    EXPECT_NEAR(r.frames[k].period_ns, period, 1e-3);
  }
  // Each boundary is where input status 1 leaves the previous frame's retrace
  // behind: the line counter is at 0, display enabled.
  for (size_t k = 1; k < 5; ++k) EXPECT_EQ(r.card.adapter.input_status1_at(r.frames[k].time_ns) & 0x09, 0) << k;
}

TEST(FrameRecorder, AStillScreenIsARepeatAndAChangeIsNot) {
  Rig r;
  r.card.int10(0x4F02, 0x0101);
  r.run_until(100'000'000);
  r.card.adapter.mem_write(0xA0000 + 1234, 7);  // one pixel
  r.run_until(200'000'000);
  std::array<uint8_t, 768> dac = r.card.adapter.dac();
  dac[3 * 7] ^= 1;  // its colour
  r.card.adapter.set_dac(dac);
  r.run_until(300'000'000);
  std::vector<size_t> changed;
  for (size_t k = 0; k < r.frames.size(); ++k)
    if (!r.frames[k].repeat) changed.push_back(k);
  ASSERT_EQ(changed.size(), 3u);
  EXPECT_EQ(changed[0], 0u);
  EXPECT_GT(r.frames[changed[1]].time_ns, 100'000'000u);
  EXPECT_LT(r.frames[changed[1] - 1].time_ns, 100'000'000u);
  EXPECT_GT(r.frames[changed[2]].time_ns, 200'000'000u);
  EXPECT_LT(r.frames[changed[2] - 1].time_ns, 200'000'000u);
}

TEST(FrameRecorder, AModeSwitchStartsTheNewTimingsFrames) {
  Rig r;
  r.card.int10(0x4F02, 0x0101);
  r.run_until(500'000'000);
  r.card.int10(0x0003);
  r.run_until(1'000'000'000);
  const double text_period = 900 * 449 / 28.322 * 1000;  // 80x25: 900 dots x 449 lines at 28.322 MHz
  size_t first_text = 0;
  while (first_text < r.frames.size() && !r.frames[first_text].text) ++first_text;
  ASSERT_LT(first_text, r.frames.size());
  for (size_t k = first_text; k < r.frames.size(); ++k) {
    ASSERT_TRUE(r.frames[k].text) << k;
    double phase = std::fmod(double(r.frames[k].time_ns), text_period);
    EXPECT_TRUE(phase < 1 || phase > text_period - 1) << "frame " << k << " at " << r.frames[k].time_ns;
    EXPECT_GE(r.frames[k].time_ns - r.frames[k - 1].time_ns, uint64_t(r.frames[k - 1].period_ns / 2)) << k;
  }
  EXPECT_FALSE(r.frames[first_text].repeat);
}

TEST(FrameRecorder, FinishAddsTheFrameAfterTheEnd) {
  Rig r;
  r.card.int10(0x0003);
  r.run_until(50'000'000);
  size_t before = r.frames.size();
  r.rec.finish(r.card.clock.now_ns());
  ASSERT_EQ(r.frames.size(), before + 1);
  EXPECT_GT(r.frames.back().time_ns, r.card.clock.now_ns());
  EXPECT_LE(r.frames.back().time_ns - r.card.clock.now_ns(), uint64_t(r.frames.back().period_ns) + 1);
}

}  // namespace
}  // namespace pcsim::video_test
