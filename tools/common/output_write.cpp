// The bytes of an output into a temp beside its target or through a
// device, and the old file kept under a second name until the commit.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <random>

#include "common/output_internal.h"
#include "common/tool_io.h"

namespace tools::output_detail {

namespace {

void write_all(int fd, const std::uint8_t* data, std::size_t size, const std::string& who) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int err = n < 0 ? errno : EIO;
      close(fd);
      fail(who + ": cannot write: " + error_text(err));
    }
    done += std::size_t(n);
  }
}

void write_all(int fd, const Source& from, const std::string& who) {
  if (from.fd < 0) return write_all(fd, from.bytes->data(), from.bytes->size(), who);
  std::vector<std::uint8_t> chunk(1 << 20);
  for (off_t at = 0;;) {
    ssize_t n = pread(from.fd, chunk.data(), chunk.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      close(fd);
      fail(who + ": cannot read back what was written: " + error_text(err));
    }
    if (n == 0) return;
    write_all(fd, chunk.data(), std::size_t(n), who);
    at += n;
  }
}

}  // namespace

mode_t mode_for(const Target& t) {
  if (t.kind != Kind::absent) return t.mode;
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// A fresh file beside the target, made with O_EXCL (never a file or link
// already there); its name in `name`.
int make_temp(const Target& t, std::string& name) {
  name = directory_of(t.real) + "/." + base_of(t.real) + ".XXXXXX";
  int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) fail(t.given + ": cannot create a file in " + directory_of(t.real) + ": " + error_text(errno));
  return fd;
}

// The bytes in a fresh temp file beside the target; returns its name.
std::string write_temp(const Target& t, const Source& from) {
  std::string name;
  int fd = make_temp(t, name);
  fchmod(fd, mode_for(t));
  try {
    write_all(fd, from, t.given);
  } catch (...) {
    unlink(name.c_str());
    throw;
  }
  if (close(fd) != 0) {
    int err = errno;
    unlink(name.c_str());
    fail(t.given + ": cannot write: " + error_text(err));
  }
  return name;
}

// A device or a FIFO takes the bytes as they are (a FIFO waits for its reader).
void write_through(const Target& t, const Source& from) {
  // A reader that goes away is a failed write, not a signal that ends the tool.
  auto old = std::signal(SIGPIPE, SIG_IGN);
  int fd = open(t.real.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    std::signal(SIGPIPE, old);
    fail(t.given + ": cannot open: " + error_text(err));
  }
  try {
    write_all(fd, from, t.given);
  } catch (...) {
    std::signal(SIGPIPE, old);
    throw;
  }
  int rc = close(fd), err = errno;
  std::signal(SIGPIPE, old);
  if (rc != 0) fail(t.given + ": cannot write: " + error_text(err));
}

// A second name for the old file, so that it can come back; empty where the
// file system has no hard links.
std::string keep_old(const Target& t) {
  static std::mt19937_64 rng{std::random_device{}()};
  static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int tries = 0; tries < 100; ++tries) {
    std::string name = directory_of(t.real) + "/." + base_of(t.real) + ".old-";
    for (int k = 0; k < 6; ++k) name += letters[rng() % (sizeof letters - 1)];
    if (link(t.real.c_str(), name.c_str()) == 0) return name;
    if (errno != EEXIST) return {};
  }
  return {};
}

}  // namespace tools::output_detail
