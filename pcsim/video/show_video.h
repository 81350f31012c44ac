// The run of a Machine as video files: every frame the adapter scans out,
// with the OPL render as the sound track, encoded on threads of their own
// while the emulation goes on.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../machine.h"
#include "common/output_file.h"

namespace pcsim {

class ShowVideo {
 public:
  // Each path becomes a streamed output of `out` (its temp file made with
  // O_EXCL, checked as every output is), and the recording of `m`'s frames
  // starts. Throws std::runtime_error "<path>: ..." (an unknown extension, a
  // file that cannot be written). `progress` is called now and then on the
  // emulation thread with a short line. `out` outlives this object.
  ShowVideo(Machine& m, tools::PendingOutputs& out, const std::vector<std::string>& paths, bool with_sound,
            std::function<void(const std::string&)> progress = {});
  // Without finish(): the encoding stops; `out`, not committed, removes the
  // files.
  ~ShowVideo();
  ShowVideo(const ShowVideo&) = delete;
  ShowVideo& operator=(const ShowVideo&) = delete;

  // After the run: the frame on screen at the end, the sound up to its tail
  // (the length write_wav gives it), the trailers. The files move into place
  // with `out`'s others at its commit. Throws std::runtime_error naming the
  // file.
  void finish();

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
