#pragma once
// Small file-system helpers of the server and its admin commands.
#include <string>

namespace brisko::server {

// Creates path and its missing parents with mode; true when it is a folder after.
bool make_dirs(const std::string& path, unsigned mode = 0755);

// Creates the folder when missing and leaves it to its owner alone (0700).
bool make_private_dir(const std::string& path);

// The folder part of a path ("" when it has none).
std::string parent_dir(const std::string& path);

// Replaces path with text through a synced temporary file in the same folder and a
// rename. false with errno set.
bool write_file_replacing(const std::string& path, const std::string& text);

}  // namespace brisko::server
