#pragma once
// Small file-system helpers of the server and its admin commands.
#include <string>

namespace brisko::server {

// Creates path and its missing parents (mode 0755); true when it is a folder after.
bool make_dirs(const std::string& path);

// The folder part of a path ("" when it has none).
std::string parent_dir(const std::string& path);

// Replaces path with text through a synced temporary file in the same folder and a
// rename. false with errno set.
bool write_file_replacing(const std::string& path, const std::string& text);

}  // namespace brisko::server
