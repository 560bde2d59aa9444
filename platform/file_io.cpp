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

int write_all(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_or(EIO);
    }
    if (n == 0) return ENOSPC;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

int pwrite_all(int fd, const void* data, size_t size, uint64_t at) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::pwrite(fd, p, size, static_cast<off_t>(at));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_or(EIO);
    }
    if (n == 0) return ENOSPC;
    p += n;
    size -= static_cast<size_t>(n);
    at += static_cast<uint64_t>(n);
  }
  return 0;
}

int pread_all(int fd, void* data, size_t size, uint64_t at) {
  char* p = static_cast<char*>(data);
  while (size > 0) {
    ssize_t n = ::pread(fd, p, size, static_cast<off_t>(at));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_or(EIO);
    }
    if (n == 0) return EIO;
    p += n;
    size -= static_cast<size_t>(n);
    at += static_cast<uint64_t>(n);
  }
  return 0;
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
