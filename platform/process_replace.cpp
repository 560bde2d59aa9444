/*
 * Before exec, walks /proc/self/fd and marks every descriptor above standard error close-on-exec,
 * so only 0, 1 and 2 pass into the new program.
 */
#include "platform/process_replace.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace brisko {

namespace {


bool set_cloexec(int fd) {
  int flags = ::fcntl(fd, F_GETFD);
  // The flag is written only when it is missing.
  return flags >= 0 && (flags & FD_CLOEXEC || ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == 0);
}

}  // namespace

bool mark_descriptors_close_on_exec() {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir("/proc/self/fd"), ::closedir);
  if (!dir) return false;
  const int own = ::dirfd(dir.get());
  while (dirent* e = ::readdir(dir.get())) {
    char* end = nullptr;
    long fd = std::strtol(e->d_name, &end, 10);
    // Skips ".", "..", any name that is not wholly a number, the standard descriptors and the
    // descriptor of the listing itself.
    if (*end != '\0' || end == e->d_name || fd <= 2 || fd == own) continue;
    set_cloexec(static_cast<int>(fd));
  }
  return true;
}

int ExecReplacer::Replace(const std::string& program, const std::vector<std::string>& argv) {
  if (argv.empty()) return EINVAL;
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // The open day log and status lines must reach their files before we are gone.
  std::fflush(nullptr);
  if (!mark_descriptors_close_on_exec()) return errno ? errno : EBADF;
  ::execv(program.c_str(), args.data());
  // execv returns only on failure.
  return errno;
}


}  // namespace brisko
