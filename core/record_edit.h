#pragma once
// Line and record edits of the program's record files (definition list, items,
// filters, mailing list). Lines compare without their "\n" (a last line without one
// compares the same). An edit writes the new content beside the file and renames it
// over, so an interrupted edit leaves the old file whole.
#include <cstdint>
#include <string>

namespace brisko {

// 1 when a line of the file equals text.
int file_has_line(const std::string& text, const std::string& path);
// Appends text and "\n"; nothing when the file cannot be opened.
void append_line(const std::string& text, const std::string& path);
// Removes the first line equal to text; warns with a box when the file cannot be
// opened; no match leaves the file untouched.
void remove_line(const std::string& text, const std::string& path);
// Removes the first record whose key line equals key; a record is the key line,
// n-1 further lines and m bytes.
void remove_record(const std::string& key, int n, int m, const std::string& path);
// Removes the bytes [from, to). A range outside the file (or reversed) leaves the
// file untouched, after a red status line.
void cut_file_range(const std::string& path, int64_t from, int64_t to);

}  // namespace brisko
