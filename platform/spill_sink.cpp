/*
 * Gives a stdio stream whose output stays in memory up to memory_limit bytes and moves to a file
 * at path once it would grow past that. Open makes the stream with fopencookie, and each flush
 * passes through Write and Append. These report full success to stdio and keep the first open or
 * write error in the object. Finish closes the file; buffered bytes reach Append only when the
 * stream is flushed or closed.
 */
#include "platform/spill_sink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace brisko {

SpillSink::SpillSink(std::string path, size_t memory_limit) : path_(std::move(path)), limit_(memory_limit) {}

FILE* SpillSink::Open() {
  cookie_io_functions_t io{};
  io.write = &SpillSink::Write;
  return fopencookie(this, "w", io);
}

ssize_t SpillSink::Write(void* cookie, const char* buf, size_t size) {
  static_cast<SpillSink*>(cookie)->Append(buf, size);
  return static_cast<ssize_t>(size);
}

void SpillSink::Append(const char* buf, size_t size) {
  if (open_err_ || write_err_) return;
  // With a limit of 100 and 60 bytes held, a write of 50 makes 110, so the 60 go to the file first
  // and the 50 after them.
  if (!spilled_ && bytes_.size() + size <= limit_) {
    bytes_.insert(bytes_.end(), buf, buf + size);
    return;
  }
  if (!spilled_ && Spill() != 0) return;
  if (int e = write_all(fd_.get(), buf, size)) {
    write_err_ = e;
    fd_.Reset();
  }
}

// A file left at the name by an earlier stream (or a link planted there) is removed,
// never written through.
bool SpillSink::CreateFile() {
  ::unlink(path_.c_str());
  const size_t slash = path_.rfind('/');
  if (slash != std::string::npos && slash > 0) ::mkdir(path_.substr(0, slash).c_str(), 0700);
  fd_.Reset(::open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd_) open_err_ = errno;
  return static_cast<bool>(fd_);
}

int SpillSink::Spill() {
  if (spilled_) return write_err_;
  if (!CreateFile()) return open_err_;
  spilled_ = true;
  if (int e = write_all(fd_.get(), bytes_.data(), bytes_.size())) {
    write_err_ = e;
    fd_.Reset();
  }
  // Assigning an empty vector releases the memory, not just the contents.
  bytes_ = {};
  return write_err_;
}

void SpillSink::Finish() {
  if (!fd_) return;
  // A failed close is recorded only when no write error came first.
  if (int e = fd_.Close(); e && !write_err_) write_err_ = e;
}

}  // namespace brisko
