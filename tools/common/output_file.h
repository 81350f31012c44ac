// All-or-nothing output: every file a run writes, written only once the whole
// run has worked, so that a failure leaves each target as it was.
#pragma once

#include <sys/types.h>
#include <cstdint>
#include <string>
#include <vector>

namespace tools {

// Collects the outputs of one run and commits them together.
//
// A target that is a regular file (or missing) gets a temp file made with
// O_EXCL beside it, renamed over it only after every output was written; the
// old file is kept under a second name until then and put back if a later
// rename fails. A character device or a FIFO is written through, never
// replaced. A symbolic link is followed: the file it names (made when
// missing) is the target, and the link stays a link, as with the shell's ">"
// and cp. A directory, a block device or a socket is refused, as is a target
// that is one of the run's inputs, all before anything is written.
class PendingOutputs {
 public:
  PendingOutputs() = default;
  // Without a commit, the streamed outputs' files are removed.
  ~PendingOutputs();
  PendingOutputs(const PendingOutputs&) = delete;
  PendingOutputs& operator=(const PendingOutputs&) = delete;

  // A file this run reads; no output may be the same file.
  void reads(const std::string& path);
  // A folder made for the outputs inside it when missing (and removed again
  // if the run fails); its parent must exist unless `with_parents`.
  void folder(const std::string& dir, bool with_parents = false);
  // Refuses now, before the work, a target that could not be written: a
  // Failure naming it ("out/: is a directory").
  void check(const std::string& path) const;
  void add(const std::string& path, std::vector<std::uint8_t> bytes);
  // An output written as it is made (a video, too large to hold): the
  // target is checked now, as by check(), and the returned descriptor is
  // open for reading and writing on a fresh, empty, seekable file that
  // only this run can have made: a temp made with O_EXCL beside the
  // target, or, for a device, a FIFO or a folder the run has yet to make,
  // one of no name in the system's temp directory, copied at the commit.
  // The writer must be done with it before commit(); the descriptor stays
  // this object's. A temp beside the target is removed too when SIGINT,
  // SIGTERM or SIGHUP ends the tool (where it left them at their default).
  int stream(const std::string& path);
  void commit();

 private:
  struct Output {
    std::string path;
    std::vector<std::uint8_t> bytes;
    // A streamed output: its file, and the temp's name and folder when
    // the file lies beside the target.
    int fd = -1;
    std::string temp, temp_dir;
    int live = -1;  // its slot among the temps a signal removes
  };
  void drop_streams();
  struct Input {
    std::string path;
    dev_t dev;
    ino_t ino;
  };
  std::vector<Output> outputs_;
  std::vector<Input> inputs_;
  struct Folder {
    std::string dir;
    bool with_parents;
  };
  std::vector<Folder> folders_;
};

// One output on its own: PendingOutputs with a single add.
void write_output(const std::string& path, const std::vector<std::uint8_t>& bytes);

}  // namespace tools
