#pragma once
#include <string>

namespace brisko {

// The program folder as the executable was invoked: argv[0] cut at its last '/',
// else the folder of /proc/self/exe. Never ends in '/' (except the root "/").
std::string program_dir_from_argv0(const char* argv0);

// A data path as written in the program's files, with '\' turned into '/'.
std::string native_path(const std::string& path);

// native_path(rel) joined with base, unless it is absolute already.
std::string join_path(const std::string& base, const std::string& rel);

}  // namespace brisko
