/*
 * Stamps each line with local time and level, then sends it to the callback, appends it to a file
 * rotated by size, or writes it to standard error. Open records the file's size so rotation counts
 * bytes already there; without Open, fd_ stays -1 and file lines are dropped. File and
 * standard-error writes are serialized under m_, while callback lines are not.
 */
#include "server/log_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "platform/errors.h"

namespace brisko::server {

namespace {

// Loops because write may take only part of the buffer; an interrupted write is retried.
void write_all(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    ssize_t n = ::write(fd, s.data() + done, s.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a full disk loses log lines, never the server
    done += static_cast<size_t>(n);
  }
}

}  // namespace

const char* log_level_name(LogLevel level) {
  switch (level) {
    case LogLevel::Info: return "INFO";
    case LogLevel::Warning: return "WARN";
    case LogLevel::Error: return "ERROR";
  }
  return "?";
}

std::string log_stamp(std::chrono::system_clock::time_point when) {
  const auto since = when.time_since_epoch();
  const std::time_t secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  const int ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count() % 1000);
  std::tm tm{};
  localtime_r(&secs, &tm);
  char date[32], zone[8];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &tm);
  std::strftime(zone, sizeof zone, "%z", &tm);  // +0100
  char out[48];
  // Turns the zone "+0100" into "+01:00" by splitting it after three characters; 7 ms prints as
  // "007".
  std::snprintf(out, sizeof out, "%s.%03d%.3s:%.2s", date, ms, zone, zone + 3);
  return out;
}

LogWriter::~LogWriter() {
  if (fd_ >= 0) ::close(fd_);
}

bool LogWriter::Open(std::string* error) {
  if (path_.empty()) return true;
  fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  struct stat st;
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) {
    *error = "log " + path_ + ": " + errno_text_of(errno);
    return false;
  }
  size_ = static_cast<uint64_t>(st.st_size);
  return true;
}

std::string LogWriter::Describe() const {
  if (!path_.empty())
    return path_ + " (new file past " + std::to_string(max_bytes_) + " bytes, " + std::to_string(keep_) +
           " old ones kept)";
  return callback_ ? "the caller" : "standard error";
}

void LogWriter::Rotate() {
  ::close(fd_);
  // With keep_ 0 the loop below does nothing, so the old file is removed here and a new one
  // opened.
  if (keep_ == 0) ::unlink(path_.c_str());
  // Runs from oldest to newest so each file moves before the next overwrites it: with keep_ 2,
  // FILE.1 becomes FILE.2, then FILE becomes FILE.1.
  for (int i = keep_; i >= 1; --i) {
    const std::string from = i == 1 ? path_ : path_ + "." + std::to_string(i - 1);
    ::rename(from.c_str(), (path_ + "." + std::to_string(i)).c_str());
  }
  fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
  size_ = 0;
}

void LogWriter::Write(LogLevel level, const std::string& text) {
  std::string line = log_stamp(std::chrono::system_clock::now()) + " " + log_level_name(level) + " " + text;
  // Callback lines get no newline and take no lock.
  if (path_.empty() && callback_) return callback_(line);
  line += '\n';
  std::lock_guard<std::mutex> lock(m_);
  if (path_.empty()) return write_all(STDERR_FILENO, line);
  // size_ > 0 lets a single line longer than max_bytes_ into an empty file instead of rotating on
  // every write.
  if (size_ > 0 && size_ + line.size() > max_bytes_) Rotate();
  if (fd_ < 0) return;
  write_all(fd_, line);
  size_ += line.size();
}

}  // namespace brisko::server
