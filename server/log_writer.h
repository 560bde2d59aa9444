#pragma once
// Where the server's own log lines go. Every line starts with its local time in
// ISO 8601 (milliseconds and the offset from UTC) and its level:
//   2025-03-01T09:30:07.123+01:00 INFO 127.0.0.1:40112 [3/4] session opened
// The lines go to a callback (the tests'), to a file rotated by size (FILE, then
// FILE.1 ... FILE.keep, the oldest dropped), or to standard error.
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace brisko::server {

enum class LogLevel { Info, Warning, Error };

const char* log_level_name(LogLevel level);
// The stamp a line starts with.
std::string log_stamp(std::chrono::system_clock::time_point when);

class LogWriter {
 public:
  using Callback = std::function<void(const std::string&)>;

  // A file when path is not empty, else the callback when set, else standard error.
  LogWriter(Callback callback, std::string path, uint64_t max_bytes, int keep)
      : callback_(std::move(callback)), path_(std::move(path)), max_bytes_(max_bytes), keep_(keep) {}
  ~LogWriter();
  LogWriter(const LogWriter&) = delete;
  LogWriter& operator=(const LogWriter&) = delete;

  // Opens the file (owner-only, appended to); false with the reason in *error.
  bool Open(std::string* error);
  void Write(LogLevel level, const std::string& text);
  // Where the lines go, for the start-up line.
  std::string Describe() const;

 private:
  // Under m_: the file moves to FILE.1 (and each older one a place on) and a new one begins.
  void Rotate();

  Callback callback_;
  std::string path_;
  uint64_t max_bytes_;
  int keep_;
  std::mutex m_;
  int fd_ = -1;
  uint64_t size_ = 0;
};

}  // namespace brisko::server
