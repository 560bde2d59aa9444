#pragma once
// A stream written through a FILE that is kept in memory up to a limit, and only
// past it goes on in a file, created then. Small items thus cost no file at all.
// After the first failure to create or write the file, what follows is dropped, so
// a stream read off the wire is still read whole.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/file_io.h"

namespace brisko {

class SpillSink {
 public:
  SpillSink(std::string path, size_t memory_limit);
  SpillSink(const SpillSink&) = delete;
  SpillSink& operator=(const SpillSink&) = delete;

  // The writing end; the caller closes it before Finish.
  FILE* Open();
  // Closes the file, noting a delayed write failure.
  void Finish();
  // Moves what is held in memory to the file, creating it: for a stream that must
  // be read back as a file. 0 or the errno.
  int Spill();

  bool Spilled() const { return spilled_; }
  // The errno that kept the file from being created, or the first write's failure.
  int OpenError() const { return open_err_; }
  int WriteError() const { return write_err_; }
  // What was written, while it is not in the file.
  std::vector<uint8_t>& Bytes() { return bytes_; }

 private:
  static ssize_t Write(void* cookie, const char* buf, size_t size);
  void Append(const char* buf, size_t size);
  bool CreateFile();

  std::string path_;
  size_t limit_;
  std::vector<uint8_t> bytes_;
  FdGuard fd_;
  bool spilled_ = false;
  int open_err_ = 0;
  int write_err_ = 0;
};

}  // namespace brisko
