#include "frame_recorder.h"

#include <cmath>
#include <cstring>

#include "clock.h"
#include "palettes.h"
#include "text_page.h"
#include "video_adapter.h"

namespace pcsim {

void VideoFrame::to_rgb(std::vector<uint8_t>& rgb) const {
  const size_t n = size_t(width()) * height();
  rgb.resize(n * 3);
  if (text) {
    std::vector<uint8_t> idx = text_page_pixels(screen.data());
    for (size_t i = 0; i < n; ++i)
      for (int c = 0; c < 3; ++c) rgb[i * 3 + c] = dac_to_8bit(kTextColours[idx[i]][c]);
    return;
  }
  std::array<uint8_t, 768> pal;
  for (size_t i = 0; i < pal.size(); ++i) pal[i] = dac_to_8bit(dac[i]);
  for (size_t i = 0; i < n; ++i) std::memcpy(&rgb[i * 3], &pal[screen[i] * 3u], 3);
}

FrameRecorder::FrameRecorder(const VideoAdapter& video, Sink sink) : video_(video), sink_(std::move(sink)) {}

double FrameRecorder::period_ns() const { return video_.regs().timing().frame_ns(); }

uint64_t FrameRecorder::next_frame_ns() const {
  if (!started_) return 0;
  double p = period_ns();
  if (!(p > 0)) return kNever;
  // After a change of timing the new frames begin at their own phase; one
  // that would begin within half a frame of the last is not shown (the
  // monitor is still drawing the cut-off one).
  double k = std::floor((double(last_ns_) + p / 2) / p) + 1;
  return uint64_t(std::ceil(k * p));
}

void FrameRecorder::capture(uint64_t now_ns) {
  for (uint64_t at = next_frame_ns(); at <= now_ns; at = next_frame_ns()) emit(at, period_ns());
}

void FrameRecorder::finish(uint64_t now_ns) {
  capture(now_ns);
  uint64_t at = next_frame_ns();
  if (at != kNever) emit(at, period_ns());
}

void FrameRecorder::emit(uint64_t at_ns, double period) {
  started_ = true;
  last_ns_ = at_ns;
  ++frames_;
  VideoFrame f;
  f.time_ns = at_ns;
  f.period_ns = period;
  f.text = video_.text_mode();
  // Most frames show what the last one did: compared in place, copied only
  // when something changed.
  constexpr size_t kPixels = 640 * 480, kCells = 4000;
  const std::vector<uint8_t>& vram = video_.display_memory();
  const size_t n = f.text ? kCells : kPixels;
  if (!f.text) f.dac = video_.dac();
  bool same = frames_ > 1 && f.text == prev_.text && prev_.screen.size() == n && vram.size() >= n &&
              std::memcmp(vram.data(), prev_.screen.data(), n) == 0 && (f.text || f.dac == prev_.dac);
  if (same) {
    f.repeat = true;
  } else {
    f.screen.resize(n);
    for (uint32_t i = 0; i < n; ++i) f.screen[i] = video_.vram_byte(i);  // wraps on a small card
    prev_.text = f.text;
    prev_.screen = f.screen;
    prev_.dac = f.dac;
  }
  sink_(std::move(f));
}

}  // namespace pcsim
