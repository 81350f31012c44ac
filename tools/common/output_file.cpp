/*
 * Carries a run's collected outputs to their targets in stages, so that a failure can be rolled
 * back. commit() resolves every target, makes the declared folders, prepares a temp file for each
 * regular or absent target, writes devices and FIFOs, and only then renames the temps into place.
 * The temps, old names and rename flags share the index of outputs_, which is how undo tells how
 * far each output got.
 */
#include "common/output_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "common/output_internal.h"
#include "common/tool_io.h"

namespace tools {

using namespace output_detail;

namespace {

// The declared folders that are missing, made outermost first.
template <class Folders>
std::vector<fs::path> make_folders(const Folders& folders) {
  // Holds only directories created here, parents before children, so removal runs backwards and
  // leaves existing ones alone. For "a/b" with "a" present, only "a/b" is recorded.
  std::vector<fs::path> made;
  try {
    for (const auto& f : folders) {
      fs::path p;
      for (const auto& part : fs::path(without_trailing_slashes(f.dir))) {
        p /= part;
        std::error_code ec;
        if (fs::is_directory(p, ec)) continue;
        if (!fs::create_directory(p, ec) || ec)
          fail(p.string() + ": cannot make the directory" + (ec ? ": " + ec.message() : ""));
        made.push_back(p);
      }
    }
  } catch (...) {
    std::error_code ignored;
    for (auto it = made.rbegin(); it != made.rend(); ++it) fs::remove_all(*it, ignored);
    throw;
  }
  return made;
}

}  // namespace

void PendingOutputs::add(const std::string& path, std::vector<std::uint8_t> bytes) {
  Output o;
  o.path = path;
  o.bytes = std::move(bytes);
  outputs_.push_back(std::move(o));
}

void PendingOutputs::commit() {
  // Every target is looked at before the first byte goes anywhere.
  std::vector<Target> targets;
  // Two files of one run in one place would leave only one of them; a
  // device takes any number (--wav /dev/null --opl-log /dev/null).
  std::vector<fs::path> seen;
  for (const auto& o : outputs_) {
    targets.push_back(resolve(o.path, inputs_, folders_));
    std::error_code ec;
    // Canonical paths make "out/x" and "out/../out/x" collide. A device or FIFO gets an empty
    // path, which matches nothing but is still pushed to keep seen aligned with outputs_.
    fs::path where =
        targets.back().kind == Kind::through ? fs::path() : fs::weakly_canonical(targets.back().real, ec);
    for (std::size_t i = 0; i < seen.size(); ++i)
      if (!ec && !where.empty() && where == seen[i])
        fail(o.path + ": is also the output " + outputs_[i].path + " of this run");
    seen.push_back(where);
  }
  // Made after the whole check loop, so a refused target leaves no new folder behind.
  std::vector<fs::path> made = make_folders(folders_);
  const std::size_t n = outputs_.size();
  std::vector<std::string> temps(n), olds(n);
  std::vector<bool> renamed(n, false);
  auto undo = [&] {
    for (std::size_t i = 0; i < n; ++i) {
      // A renamed output gets its old file back, or is removed if the target was absent; one not
      // yet renamed only loses its temp.
      if (renamed[i]) {
        if (!olds[i].empty()) {
          if (std::rename(olds[i].c_str(), targets[i].real.c_str()) == 0) olds[i].clear();
        } else if (targets[i].kind == Kind::absent) {
          unlink(targets[i].real.c_str());
        }
      } else if (!temps[i].empty()) {
        unlink(temps[i].c_str());
      }
      if (!olds[i].empty()) unlink(olds[i].c_str());
    }
    std::error_code ignored;
    for (auto it = made.rbegin(); it != made.rend(); ++it) fs::remove_all(*it, ignored);
  };
  try {
    for (std::size_t i = 0; i < n; ++i) {
      Output& o = outputs_[i];
      if (targets[i].kind == Kind::through) continue;
      if (!o.temp.empty() && o.temp_dir == directory_of(targets[i].real)) {
        // Streamed beside the target: the temp itself is renamed.
        temps[i] = std::move(o.temp);
        // The name now belongs to temps; left here, drop_streams() would unlink it as well.
        o.temp.clear();
        fchmod(o.fd, mode_for(targets[i]));
        // A delayed write error may surface only at close, so its result counts. Clearing the
        // descriptor before failing prevents a second close.
        int rc = close(o.fd), err = errno;
        o.fd = -1;
        if (rc != 0) fail(targets[i].given + ": cannot write: " + error_text(err));
      } else {
        temps[i] = write_temp(targets[i], {&o.bytes, o.fd});
      }
    }
    // Bytes sent to a device cannot be recalled, so this waits until every temp is complete, yet
    // precedes the renames so that a failure here leaves the regular files untouched.
    for (std::size_t i = 0; i < n; ++i)
      if (targets[i].kind == Kind::through) write_through(targets[i], {&outputs_[i].bytes, outputs_[i].fd});
  } catch (...) {
    undo();
    throw;
  }
  for (std::size_t i = 0; i < n; ++i)
    if (targets[i].kind == Kind::regular) olds[i] = keep_old(targets[i]);
  for (std::size_t i = 0; i < n; ++i) {
    // Only outputs written through have no temp by now.
    if (temps[i].empty()) continue;
    if (std::rename(temps[i].c_str(), targets[i].real.c_str()) != 0) {
      int err = errno;
      undo();
      fail(targets[i].given + ": cannot write: " + error_text(err));
    }
    renamed[i] = true;
  }
  // The old files' second names go only after the last rename, since undo needs them until then.
  for (const auto& old : olds)
    if (!old.empty()) unlink(old.c_str());
  // Must precede the clear: it walks outputs_ to close descriptors and free the signal slots.
  drop_streams();
  outputs_.clear();
}

void write_output(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  PendingOutputs out;
  out.add(path, bytes);
  out.commit();
}

}  // namespace tools
