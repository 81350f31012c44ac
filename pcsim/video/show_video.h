// The run of a Machine as video files: every frame the adapter scans out,
// with the OPL render as the sound track, encoded on threads of their own
// while the emulation goes on.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../machine.h"

namespace pcsim {

class ShowVideo {
 public:
  // Opens "<path>.part" for each path and starts recording `m`'s frames.
  // Throws std::runtime_error "<path>: ..." (an unknown extension, a file
  // that cannot be written) with nothing left behind. `progress` is called
  // now and then on the emulation thread with a short line.
  ShowVideo(Machine& m, const std::vector<std::string>& paths, bool with_sound,
            std::function<void(const std::string&)> progress = {});
  // Without finish(): the partial files are removed.
  ~ShowVideo();
  ShowVideo(const ShowVideo&) = delete;
  ShowVideo& operator=(const ShowVideo&) = delete;

  // After the run: the frame on screen at the end, the sound up to its tail
  // (the length write_wav gives it), the trailers; then the files move into
  // place. Throws std::runtime_error naming the file.
  void finish();
  uint64_t frames() const { return frames_; }

  // Checks a path as the constructor would, without opening anything.
  static void check_path(const std::string& path);

 private:
  class File;
  void on_frame(VideoFrame&& f);

  Machine& m_;
  bool with_sound_;
  std::function<void(const std::string&)> progress_;
  std::vector<std::unique_ptr<File>> files_;
  size_t writes_sent_ = 0;
  uint64_t frames_ = 0;
  double last_report_ = 0;
};

}  // namespace pcsim
