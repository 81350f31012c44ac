// One video file through FFmpeg's libraries: the show's frames scaled to one
// 4:3 size by nearest neighbour, and its mono sound, muxed as they come.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "frame_recorder.h"

namespace pcsim {

// .mp4: H.264 + AAC (what sites accept), .webm: VP9 + Opus (what browsers
// play), .mkv: FFV1 + FLAC (lossless: RGB planes and the samples as given).
enum class VideoFormat { mp4, webm, mkv };

inline constexpr unsigned kVideoWidth = 1280, kVideoHeight = 960;

// By the path's extension (any case); throws std::runtime_error
// "<path>: ..." for another.
VideoFormat video_format_of(const std::string& path);

class AvEncoder {
 public:
  // Writes from offset 0 into `fd`, a seekable file that stays the caller's
  // (the MP4 muxer reads it back to move its index to the front); `name` is
  // the file errors give. `sound_rate` 0 makes a file without sound. Throws
  // std::runtime_error "<name>: ...".
  AvEncoder(int fd, const std::string& name, VideoFormat format, unsigned sound_rate);
  ~AvEncoder();
  AvEncoder(const AvEncoder&) = delete;
  AvEncoder& operator=(const AvEncoder&) = delete;

  void video(const VideoFrame& frame);
  void sound(const int16_t* pcm, size_t n);  // mono 16-bit at sound_rate
  void finish();                             // flushes both encoders, writes the trailer, closes

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pcsim
