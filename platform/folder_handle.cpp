/*
 * Walks a relative path down from an open folder one name at a time, each opened with O_NOFOLLOW
 * relative to the folder before it. It also creates files with random names inside such a folder,
 * using O_EXCL so an existing name is never reused.
 */
#include "platform/folder_handle.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "platform/random.h"

namespace brisko {

namespace {

constexpr int FOLDER_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// One folder below dir, made first when create allows it.
int open_component(int dir, const std::string& name, bool create) {
  if (name == "." || name == "..") {
    errno = EINVAL;
    return -1;
  }
  if (create && ::mkdirat(dir, name.c_str(), 0755) != 0 && errno != EEXIST) return -1;
  return ::openat(dir, name.c_str(), FOLDER_FLAGS);
}

}  // namespace

FdGuard open_folder_below(int base, const std::string& rel, bool create) {
  // Works on a duplicate of base, so resetting here never closes the caller's descriptor; an empty
  // rel returns just this duplicate.
  FdGuard here(::fcntl(base, F_DUPFD_CLOEXEC, 0));
  size_t from = 0;
  while (here && from < rel.size()) {
    size_t cut = rel.find('/', from);
    if (cut == std::string::npos) cut = rel.size();
    if (cut > from) {
      const int next = open_component(here.get(), rel.substr(from, cut - from), create);
      // Reset closes the previous folder, and close may change errno, so the error of the open is
      // kept across it.
      const int err = errno;
      here.Reset(next);
      errno = err;
    }
    from = cut + 1;
  }
  return here;
}

int create_unique_file_at(int dir, const std::string& prefix, size_t random, const std::string& suffix,
                          std::string* name) {
  static constexpr char LETTERS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::vector<uint8_t> noise(random);
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (int err = fill_random(noise.data(), noise.size()); err != 0) {
      errno = err;
      return -1;
    }
    std::string candidate = prefix;
    // Each random byte picks one of the 62 letters and digits: byte 200 gives 200 % 62 = 14, the
    // letter 'O'.
    for (uint8_t b : noise) candidate += LETTERS[b % (sizeof LETTERS - 1)];
    candidate += suffix;
    int fd = ::openat(dir, candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      *name = candidate;
      return fd;
    }
    // Only a name already taken is worth another draw; any other failure is returned at once.
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace brisko
