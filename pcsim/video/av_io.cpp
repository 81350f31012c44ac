/*
 * Lets libavformat read, write and seek on a plain descriptor, through callbacks that get an
 * FdFile as their opaque pointer. They use pread and pwrite at the FdFile's own offset, so two
 * contexts on one descriptor do not move each other. open() allocates the FdFile and the buffer;
 * close() frees both and leaves the descriptor open.
 */
#include "av_io.h"

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace pcsim {

int FdFile::write(void* opaque, uint8_t* buf, int size) {
  auto* f = static_cast<FdFile*>(opaque);
  for (int done = 0; done < size;) {
    ssize_t n = pwrite(f->fd, buf + done, size_t(size - done), f->at);
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes counts as an I/O error, since retrying it could loop forever.
    if (n <= 0) return AVERROR(n < 0 ? errno : EIO);
    done += int(n);
    f->at += n;
  }
  return size;
}

int FdFile::read(void* opaque, uint8_t* buf, int size) {
  auto* f = static_cast<FdFile*>(opaque);
  for (;;) {
    ssize_t n = pread(f->fd, buf, size_t(size), f->at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return AVERROR(errno);
    // libavformat wants the end of the file as this code, not as a count of 0.
    if (n == 0) return AVERROR_EOF;
    f->at += n;
    return int(n);
  }
}

int64_t FdFile::seek(void* opaque, int64_t offset, int whence) {
  auto* f = static_cast<FdFile*>(opaque);
  struct stat st {};
  // A size query, not a move: `at` stays where it is.
  if (whence & AVSEEK_SIZE) return fstat(f->fd, &st) == 0 ? int64_t(st.st_size) : AVERROR(errno);
  switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET: break;
    case SEEK_CUR: offset += f->at; break;
    case SEEK_END:
      if (fstat(f->fd, &st) != 0) return AVERROR(errno);
      offset += st.st_size;
      break;
    default: return AVERROR(EINVAL);
  }
  if (offset < 0) return AVERROR(EINVAL);
  return f->at = offset;
}

AVIOContext* FdFile::open(int fd, bool writing) {
  constexpr int kBuffer = 1 << 16;
  auto* buf = static_cast<uint8_t*>(av_malloc(kBuffer));
  if (!buf) return nullptr;
  auto* f = new FdFile{fd};
  AVIOContext* pb = avio_alloc_context(buf, kBuffer, writing, f, writing ? nullptr : &FdFile::read,
                                       writing ? &FdFile::write : nullptr, &FdFile::seek);
  if (!pb) {
    delete f;
    av_free(buf);
  }
  return pb;
}

int FdFile::close(AVIOContext*& pb) {
  if (!pb) return 0;
  // Flushed before the error is read, because the last buffered bytes can still fail to write.
  if (pb->write_flag) avio_flush(pb);
  int err = pb->error;
  delete static_cast<FdFile*>(pb->opaque);
  // Freed through the context, as libavformat may have replaced the buffer open() gave it.
  av_freep(&pb->buffer);
  avio_context_free(&pb);
  return err;
}

}  // namespace pcsim
