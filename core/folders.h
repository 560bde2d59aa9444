#pragma once
// File and folder tests, folder creation and removal. Paths are used as given
// (callers pass program_path(...) for data files).
#include <cstdint>
#include <string>

namespace brisko {

// 1 when the folder can be listed.
int dir_exists(const std::string& path);
// 1 when the file opens for reading.
int file_exists(const std::string& path);
// Creates every folder before the path's last '/' (a leading '/' is the existing
// root); a folder that cannot be made is fatal.
void make_path_dirs(const std::string& path);
// Deletes everything inside a program-relative folder ("update\"); the folder stays.
// An empty, absolute or upward ("..") path is refused with a red line; symbolic
// links are removed, never followed.
void delete_tree_contents(const std::string& folder);

}  // namespace brisko
