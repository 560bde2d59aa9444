/*
 * Path helpers that locate the program folder and resolve data paths written with either kind of
 * slash.
 */
#include "platform/paths.h"

#include <unistd.h>

#include <climits>

namespace brisko {

namespace {
// "a/b/prog" gives "a/b", "/prog" gives "/", and a name without '/' gives an empty string.
std::string dir_of(const std::string& p) {
  auto cut = p.rfind('/');
  if (cut == std::string::npos) return {};
  if (cut == 0) return "/";
  return p.substr(0, cut);
}
}  // namespace

std::string program_dir_from_argv0(const char* argv0) {
  std::string dir = argv0 ? dir_of(argv0) : std::string();
  if (!dir.empty()) return dir;
  char buf[PATH_MAX];
  // readlink adds no terminating nul, so one byte is kept free for it.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  buf[n] = '\0';
  dir = dir_of(buf);
  return dir.empty() ? "." : dir;
}

std::string native_path(const std::string& path) {
  std::string out = path;
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

std::string join_path(const std::string& base, const std::string& rel) {
  std::string r = native_path(rel);
  // An absolute rel wins over base; base "data" with rel "x\y" gives "data/x/y".
  if (!r.empty() && r[0] == '/') return r;
  if (base.empty()) return r;
  if (base.back() == '/') return base + r;
  return base + "/" + r;
}

}  // namespace brisko
