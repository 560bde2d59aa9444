#include "platform/file_io.h"

#include <unistd.h>

#include <cerrno>

namespace brisko {

namespace {

int errno_or(int fallback) { return errno ? errno : fallback; }

}  // namespace

FdGuard::~FdGuard() {
  if (fd_ >= 0) ::close(fd_);
}

int FdGuard::Close() {
  if (fd_ < 0) return 0;
  int rc = ::close(fd_);
  fd_ = -1;
  return rc == 0 ? 0 : errno_or(EIO);
}

int FdGuard::Release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

void FdGuard::Reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

namespace {

// Calls io(done) until size bytes have gone through it; io returns what one system
// call moved. A call interrupted by a signal is repeated; one that moves nothing
// gives `stalled` (a full disk for a write, a short file for a read).
template <class Io>
int move_all(size_t size, int stalled, Io io) {
  for (size_t done = 0; done < size;) {
    ssize_t n = io(done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_or(EIO);
    }
    if (n == 0) return stalled;
    done += static_cast<size_t>(n);
  }
  return 0;
}

}  // namespace

int write_all(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  return move_all(size, ENOSPC, [&](size_t done) { return ::write(fd, p + done, size - done); });
}

int pwrite_all(int fd, const void* data, size_t size, uint64_t at) {
  const char* p = static_cast<const char*>(data);
  return move_all(size, ENOSPC,
                  [&](size_t done) { return ::pwrite(fd, p + done, size - done, static_cast<off_t>(at + done)); });
}

int pread_all(int fd, void* data, size_t size, uint64_t at) {
  char* p = static_cast<char*>(data);
  return move_all(size, EIO,
                  [&](size_t done) { return ::pread(fd, p + done, size - done, static_cast<off_t>(at + done)); });
}

int copy_stream(FILE* src, FILE* dst) {
  char buf[8192];
  for (;;) {
    size_t got = std::fread(buf, 1, sizeof buf, src);
    if (got > 0 && std::fwrite(buf, 1, got, dst) != got) return 0;
    if (got < sizeof buf) return std::ferror(src) ? 0 : 1;
  }
}

}  // namespace brisko
