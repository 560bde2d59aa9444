#pragma once
// File writes that never leave a file half-written: a rewrite goes to a temporary
// file in the same folder and replaces the old one by rename only once complete; an
// append that fails is cut back to the file's old size. Each returns 0 or the errno
// of the failure, so the caller reports it in its own words.
#include <functional>
#include <string>

#include "platform/file_io.h"

namespace brisko {

// Reads the whole file into out. ENOENT when it does not exist.
int read_whole_file(const std::string& path, std::string& out);

// Replaces path with content (temporary file, fsync, rename). The permission bits
// of an existing file are kept. On failure the old file is untouched.
int replace_file(const std::string& path, const std::string& content);

// The same with content written by fill into the temporary file's descriptor
// (fill returns 0 or an errno, which then fails the whole replacement).
int replace_file_with(const std::string& path, const std::function<int(int fd)>& fill);

// Appends bytes to path (created when missing) and syncs it; on a failed write the
// file is cut back to the size it had.
int append_record(const std::string& path, const std::string& bytes);

// Creates an empty file when none exists; an existing file is left as it is.
// created tells whether this call made it.
int create_if_missing(const std::string& path, bool* created = nullptr);

// Moves from to to, failing with EEXIST instead of replacing an existing file.
int move_no_replace(const std::string& from, const std::string& to);

}  // namespace brisko
