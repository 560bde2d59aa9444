#pragma once
// Line edits of the program's record files (definition list, items,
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

}  // namespace brisko
