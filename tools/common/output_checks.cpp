// Output targets checked before anything is written: what each name is,
// where its bytes go, and whether they can go there.
#include "common/output_file.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/output_internal.h"
#include "common/tool_io.h"

namespace tools {

namespace output_detail {

std::string error_text(int err) { return std::strerror(err); }

std::string directory_of(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The file's own name, short enough that a suffix keeps it under NAME_MAX.
std::string base_of(const std::string& path) { return path.substr(path.rfind('/') + 1).substr(0, 200); }

std::string without_trailing_slashes(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

namespace {

// Whether `dir` takes a new entry: tried with a file made and removed at
// once, since permission bits do not tell (root, read-only mounts, /proc).
void check_takes_files(const std::string& dir, const std::string& who) {
  std::string probe = dir + "/.probe-XXXXXX";
  int fd = mkstemp(probe.data());
  if (fd < 0) fail(who + ": cannot write in " + dir + ": " + error_text(errno));
  close(fd);
  unlink(probe.c_str());
}

// The folder the run makes that `dir` is or lies in, if any.
template <class Folders>
const typename Folders::value_type* made_by_run(const std::string& dir, const Folders& folders) {
  fs::path d = fs::path(without_trailing_slashes(dir)).lexically_normal();
  for (const auto& f : folders) {
    fs::path root = fs::path(without_trailing_slashes(f.dir)).lexically_normal();
    auto [r, ignored] = std::mismatch(root.begin(), root.end(), d.begin(), d.end());
    if (r == root.end()) return &f;
  }
  return nullptr;
}

// The folder `dir` does not exist yet: the nearest one that does must take
// new entries, and be its parent unless `with_parents`.
void check_makeable(const std::string& dir, bool with_parents, const std::string& who) {
  fs::path p = fs::path(without_trailing_slashes(dir));
  for (;;) {
    fs::path up = p.has_parent_path() && p.parent_path() != p ? p.parent_path() : fs::path(".");
    struct stat st {};
    if (stat(up.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) fail(who + ": " + up.string() + " is not a directory");
      check_takes_files(up.string(), who);
      return;
    }
    if (errno != ENOENT || !with_parents) fail(who + ": " + up.string() + ": " + error_text(errno));
    if (up == ".") return;
    p = up;
  }
}

}  // namespace

template <class Inputs, class Folders>
Target resolve(const std::string& path, const Inputs& inputs, const Folders& folders) {
  if (path.empty()) fail("an output needs a file name, not an empty one");
  struct stat st {};
  if (path.back() == '/') {
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) fail(path + ": is a directory");
    fail(path + ": names a directory (it ends in /), not a file");
  }
  Target t{path, path};
  // A link to something that is no file is opened by its own name: the
  // kernel's links (/dev/stdout to "pipe:[...]") name nothing on the disk.
  struct stat followed {};
  bool special = stat(path.c_str(), &followed) == 0 && !S_ISREG(followed.st_mode);
  // A link to a file is followed to it, which may not exist yet (as the
  // shell's ">" creates it).
  int links = 0;
  while (!special && lstat(t.real.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    if (++links > 40) fail(path + ": too many levels of symbolic links");
    std::string to(std::size_t(st.st_size ? st.st_size : 4096), '\0');
    ssize_t n = readlink(t.real.c_str(), to.data(), to.size());
    if (n <= 0) fail(path + ": " + error_text(errno));
    to.resize(std::size_t(n));
    t.real = to.front() == '/' ? to : directory_of(t.real) + "/" + to;
  }
  if (special) {
    st = followed;
  } else if (lstat(t.real.c_str(), &st) != 0) {
    if (errno == ENOTDIR) fail(path + ": " + directory_of(t.real) + " is not a directory");
    if (errno != ENOENT) fail(path + ": " + error_text(errno));
    if (t.real.back() == '/') fail(path + ": names a directory (" + t.real + "), not a file");
    std::string dir = directory_of(t.real);
    struct stat ds {};
    if (stat(dir.c_str(), &ds) != 0) {
      int err = errno;
      if (auto* f = err == ENOENT ? made_by_run(dir, folders) : nullptr) {
        // Checked from the folder the run makes; those inside it are made too.
        check_makeable(f->dir, f->with_parents, path);
        return t;
      }
      fail(path + ": " + dir + ": " + error_text(err));
    }
    if (!S_ISDIR(ds.st_mode)) fail(path + ": " + dir + " is not a directory");
    check_takes_files(dir, path);
    return t;
  }
  if (S_ISDIR(st.st_mode)) fail(path + ": is a directory");
  if (S_ISBLK(st.st_mode)) fail(path + ": is a block device (a disk); write the file elsewhere and copy it");
  if (S_ISSOCK(st.st_mode)) fail(path + ": is a socket");
  for (const auto& in : inputs)
    if (in.dev == st.st_dev && in.ino == st.st_ino)
      fail(path + ": is also an input of this run (" + in.path + ")");
  if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) {
    t.kind = Kind::through;
    return t;
  }
  if (!S_ISREG(st.st_mode)) fail(path + ": is not a regular file");
  t.kind = Kind::regular;
  t.mode = st.st_mode & 07777;
  check_takes_files(directory_of(t.real), path);
  return t;
}

// The one use: the lists PendingOutputs keeps.
template Target resolve(const std::string& path, const std::vector<PendingOutputs::Input>& inputs,
                        const std::vector<PendingOutputs::Folder>& folders);

}  // namespace output_detail

using namespace output_detail;

void PendingOutputs::reads(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) inputs_.push_back({path, st.st_dev, st.st_ino});
}

void PendingOutputs::folder(const std::string& dir, bool with_parents) { folders_.push_back({dir, with_parents}); }

void PendingOutputs::check(const std::string& path) const { resolve(path, inputs_, folders_); }

}  // namespace tools
