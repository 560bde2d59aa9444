/*
 * Small file-system helpers live here. make_dirs creates missing parents recursively through
 * parent_dir, and make_private_dir builds on it. write_file_replacing turns replace_file's error
 * number into errno.
 */
#include "server/fs_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "codec/safe_file.h"

namespace brisko::server {

bool make_dirs(const std::string& path, unsigned mode) {
  if (path.empty()) return false;
  struct stat st;
  // An existing path succeeds only if it is a folder.
  if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  std::string parent = parent_dir(path);
  if (!parent.empty() && parent != path && !make_dirs(parent, mode)) return false;
  // EEXIST covers a folder made by someone else in between, so the path is checked again.
  if (::mkdir(path.c_str(), mode) == 0 || errno == EEXIST) return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  return false;
}

bool make_private_dir(const std::string& path) {
  // The mode is set explicitly because mkdir's mode is masked by the umask and an existing folder
  // keeps its own.
  return make_dirs(path, 0700) && ::chmod(path.c_str(), 0700) == 0;
}

std::string parent_dir(const std::string& path) {
  // Trailing slashes are skipped first. "/a/b/" gives "/a", "/a" gives "/", and "a" or "///" gives
  // "".
  size_t end = path.find_last_not_of('/');
  if (end == std::string::npos) return {};
  size_t slash = path.rfind('/', end);
  if (slash == std::string::npos) return {};
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool write_file_replacing(const std::string& path, const std::string& text) {
  if (int err = replace_file(path, text)) {
    errno = err;
    return false;
  }
  return true;
}

}  // namespace brisko::server
