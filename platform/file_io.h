#pragma once
// Owners of open files and descriptors, and the plain loops that move bytes through
// them; every other part of the program uses these instead of its own.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

namespace brisko {

struct FileCloser {
  void operator()(FILE* f) const {
    if (f) std::fclose(f);
  }
};
// Owns a stdio stream; closes it on scope exit.
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// Owns a file descriptor; closes it on scope exit.
class FdGuard {
 public:
  explicit FdGuard(int fd = -1) : fd_(fd) {}
  ~FdGuard();
  FdGuard(const FdGuard&) = delete;
  FdGuard& operator=(const FdGuard&) = delete;
  FdGuard(FdGuard&& other) noexcept : fd_(other.Release()) {}
  FdGuard& operator=(FdGuard&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Closes now and reports close's error (a delayed write failure shows here): 0 or
  // the errno.
  int Close();
  // Hands the descriptor over without closing it.
  int Release();
  // Closes the one it holds (if any) and takes fd.
  void Reset(int fd = -1);

 private:
  int fd_;
};

// Writes all of data at the descriptor's position, retrying short and interrupted
// writes. 0 or the errno of the failure (ENOSPC when nothing could be written).
int write_all(int fd, const void* data, size_t size);

// The same at offset `at`, leaving the descriptor's position alone.
int pwrite_all(int fd, const void* data, size_t size, uint64_t at);
// Reads exactly size bytes at offset `at`: 0, or the errno (EIO when the file ends
// first).
int pread_all(int fd, void* data, size_t size, uint64_t at);

// Copies from the current positions in blocks of 8192 bytes: 1 at the source's end,
// 0 on a read error or a short write.
int copy_stream(FILE* src, FILE* dst);

}  // namespace brisko
