// libavformat's I/O over a descriptor the caller keeps (internal to the
// video encoder).
#pragma once
#include <cstdint>

struct AVIOContext;

namespace pcsim {

// libavformat's view of the caller's file: reads and writes at a position
// of each context's own (the MP4 muxer reads with one while it writes with
// the other), never a name opened again.
struct FdFile {
  int fd;
  int64_t at = 0;

  static int write(void* opaque, uint8_t* buf, int size);
  static int read(void* opaque, uint8_t* buf, int size);
  static int64_t seek(void* opaque, int64_t offset, int whence);

  // An AVIOContext over `fd`, owning its FdFile; freed by close().
  static AVIOContext* open(int fd, bool writing);
  // Flushes a writing context; its first error, or 0.
  static int close(AVIOContext*& pb);
};

}  // namespace pcsim
