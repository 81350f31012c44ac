// Frames as the adapter scans them out: one snapshot of the visible screen
// at every frame boundary of the CRT controller's retrace clock, timed by
// emulated time alone.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace pcsim {

class VideoAdapter;

// The picture of one frame: either 640x480 in 256 colours (display memory
// 0..307199 through the DAC) or the 80x25 text page 0 (drawn 640x400 in
// 8x16 cells, as write_text_png draws it).
struct VideoFrame {
  uint64_t time_ns = 0;  // emulated time of the frame's first scan line
  double period_ns = 0;  // frame period of the timing it was scanned out with
  bool text = false;
  bool repeat = false;             // the same picture as the frame before: no data
  std::vector<uint8_t> screen;     // 307,200 indices, or 4,000 bytes char/attr
  std::array<uint8_t, 768> dac{};  // 6-bit values (graphics frames)

  unsigned width() const { return 640; }
  unsigned height() const { return text ? 400 : 480; }
  // The picture as 8-bit RGB, `width()` x `height()` a row after the other.
  void to_rgb(std::vector<uint8_t>& rgb) const;
};

// The recorder follows the CRTC timing the adapter has at each call. Frame
// k of a timing starts at ceil(k x period) ns, the same phase from emulated
// time 0 that input status 1 reports.
class FrameRecorder {
 public:
  using Sink = std::function<void(VideoFrame&&)>;
  FrameRecorder(const VideoAdapter& video, Sink sink);

  // When the next frame begins; the machine must stop there (ns).
  uint64_t next_frame_ns() const;
  // Emits every frame that has begun by `now_ns`, each with the screen as
  // it stands now (nothing ran since its boundary).
  void capture(uint64_t now_ns);
  // The run ended at `now_ns`: emits up to and including the frame after
  // it, which shows the screen the program left.
  void finish(uint64_t now_ns);

 private:
  double period_ns() const;
  void emit(uint64_t at_ns, double period);

  const VideoAdapter& video_;
  Sink sink_;
  bool started_ = false;
  uint64_t last_ns_ = 0;
  uint64_t frames_ = 0;
  VideoFrame prev_;  // the last picture emitted with data
};

}  // namespace pcsim
