// Stand-in for the updater the client starts in its own place once an update has
// arrived: it installs nothing. It writes into updater-record.txt, in its working
// folder (the client's program folder), how it was called, which descriptors it
// inherited beyond the standard three, and the files it found in update/.
// --help and --version are answered before anything is written.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "codec/brisko_version.h"

namespace {

constexpr const char* kHelp =
    "Uso: QuelvoUpdater [minimize]\n"
    "Sustituto del programa de actualización que el cliente arranca en su lugar cuando ha\n"
    "recibido entera una actualización. No instala nada: escribe en updater-record.txt, en\n"
    "su carpeta de trabajo, sus argumentos, los descriptores que ha heredado y los ficheros\n"
    "de update/.\n"
    "  --help     muestra esta ayuda y termina\n"
    "  --version  muestra la versión y termina\n";

// true when the line asked for the help or the version, which is then printed.
bool answer_help_or_version(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help") return std::fputs(kHelp, stdout), true;
    if (arg == "--version") return std::printf("QuelvoUpdater (sustituto) %s\n", BRISKO_VERSION_TEXT), true;
  }
  return false;
}

std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// "file REL SIZE" for each file below dir, folders first listed by their content.
void list_files(const std::string& dir, const std::string& rel, std::ofstream& out) {
  for (const std::string& n : entries(dir)) {
    std::string path = dir + "/" + n;
    std::string name = rel.empty() ? n : rel + "/" + n;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      list_files(path, name, out);
    } else {
      out << "file " << name << " " << st.st_size << "\n";
    }
  }
}

// Descriptors above 2 open now, other than the one listing them.
std::string inherited_descriptors() {
  std::string list;
  DIR* d = ::opendir("/proc/self/fd");
  if (!d) return "unknown";
  int own = ::dirfd(d);
  std::vector<int> fds;
  while (dirent* e = ::readdir(d)) {
    char* end = nullptr;
    long fd = std::strtol(e->d_name, &end, 10);
    if (*end == '\0' && end != e->d_name && fd > 2 && fd != own) fds.push_back(static_cast<int>(fd));
  }
  ::closedir(d);
  std::sort(fds.begin(), fds.end());
  for (int fd : fds) list += (list.empty() ? "" : ",") + std::to_string(fd);
  return list.empty() ? "none" : list;
}

}  // namespace

int main(int argc, char** argv) {
  if (answer_help_or_version(argc, argv)) return 0;
  // Read before anything of ours is opened.
  const std::string fds = inherited_descriptors();
  std::ofstream out("updater-record.txt", std::ios::trunc);
  if (!out) return 1;
  for (int i = 0; i < argc; ++i) out << "argv[" << i << "] " << argv[i] << "\n";
  char cwd[4096];
  out << "cwd " << (::getcwd(cwd, sizeof cwd) ? cwd : "?") << "\n";
  out << "fds " << fds << "\n";
  list_files("update", "", out);
  return out.good() ? 0 : 1;
}
