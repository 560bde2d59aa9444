#pragma once
// File writes that never leave a file half-written: a rewrite goes to a temporary
// file in the same folder and replaces the old one by rename only once complete; an
// append that fails is cut back to the file's old size. Each returns 0 or the errno
// of the failure, so the caller reports it in its own words.
#include <cstdint>
#include <string>

namespace brisko {

// Owns a file descriptor; closes it on scope exit.
class FdGuard {
 public:
  explicit FdGuard(int fd = -1) : fd_(fd) {}
  ~FdGuard();
  FdGuard(const FdGuard&) = delete;
  FdGuard& operator=(const FdGuard&) = delete;
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Closes now and reports close's error (a delayed write failure shows here).
  int Close();

 private:
  int fd_;
};

// Reads the whole file into out. ENOENT when it does not exist.
int read_whole_file(const std::string& path, std::string& out);

// Writes all of data at the descriptor's position, retrying short writes.
int write_all(int fd, const void* data, size_t size);

// Replaces path with content (temporary file, fsync, rename). The permission bits
// of an existing file are kept. On failure the old file is untouched.
int replace_file(const std::string& path, const std::string& content);

// Appends bytes to path (created when missing) and syncs it; on a failed write the
// file is cut back to the size it had.
int append_record(const std::string& path, const std::string& bytes);

// Creates an empty file when none exists; an existing file is left as it is.
// created tells whether this call made it.
int create_if_missing(const std::string& path, bool* created = nullptr);

// Moves from to to, failing with EEXIST instead of replacing an existing file.
int move_no_replace(const std::string& from, const std::string& to);

// Little-endian words as stored in the program's record files.
void put_u32(std::string& out, uint32_t v);
void put_u64(std::string& out, uint64_t v);
uint32_t get_u32(const unsigned char* p);
uint64_t get_u64(const unsigned char* p);

}  // namespace brisko
