#include "core/folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "core/globals.h"
#include "core/log.h"
#include "platform/file_io.h"
#include "platform/paths.h"

namespace brisko {

namespace {

// A folder path relative to the program folder that stays inside it.
bool safe_relative_folder(const std::string& rel) {
  if (rel.empty() || rel[0] == '/' || rel[0] == '\\') return false;
  std::string native = native_path(rel);
  // Every component must name a real folder below the program's: "." or ".."
  // would empty the program folder itself or one above it.
  bool named = false;
  size_t start = 0;
  while (start < native.size()) {
    size_t end = native.find('/', start);
    if (end == std::string::npos) end = native.size();
    std::string part = native.substr(start, end - start);
    if (part == "." || part == "..") return false;
    if (!part.empty()) named = true;
    start = end + 1;
  }
  return named;
}

void delete_below(const std::string& folder) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) {
    status_log(LOG_STAMPED, clRed, 1, "ERROR: opendir(%s) (%s).", folder.c_str(), errno_text());
    return;
  }
  while (struct dirent* e = ::readdir(dir.get())) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    std::string path = folder + e->d_name;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
      status_log(LOG_STAMPED, clRed, 1, "ERROR: stat(%s) (%s).", path.c_str(), errno_text());
      return;
    }
    if (S_ISDIR(st.st_mode)) {
      delete_below(path + "/");
      ::rmdir(path.c_str());
    } else {
      ::unlink(path.c_str());  // files and links alike; a link is never followed
    }
  }
}

}  // namespace

int dir_exists(const std::string& path) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), ::closedir);
  return dir ? 1 : 0;
}

int file_exists(const std::string& path) {
  FilePtr f(std::fopen(path.c_str(), "rbe"));
  if (!f) return 0;
  // A folder opens for reading here, but it is no file.
  struct stat st;
  return ::fstat(fileno(f.get()), &st) == 0 && !S_ISDIR(st.st_mode) ? 1 : 0;
}

void make_path_dirs(const std::string& path) {
  for (size_t cut = path.find('/'); cut != std::string::npos; cut = path.find('/', cut + 1)) {
    if (cut == 0) continue;  // the root
    std::string folder = path.substr(0, cut);
    if (folder.back() == '/') continue;  // "a//b": the same folder again
    ::mkdir(folder.c_str(), 0755);
    if (!dir_exists(folder)) FATAL_ERROR("ERROR: No se puedo crear el directorio: %s", folder.c_str());
  }
}

void delete_tree_contents(const std::string& folder) {
  if (!safe_relative_folder(folder)) {
    status_log(LOG_STAMPED, clRed, 1, "ERROR: Ruta no permitida para borrar su contenido: '%s'.",
               folder.c_str());
    return;
  }
  std::string full = program_path(folder);
  if (full.back() != '/') full += '/';
  delete_below(full);
}

}  // namespace brisko
