/*
 * Takes a non-blocking exclusive flock on a file in the folder and keeps its descriptor open,
 * which holds the lock until the destructor closes it.
 */
#include "platform/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/paths.h"

namespace brisko {

SingleInstanceLock::~SingleInstanceLock() {
  if (fd_ >= 0) close(fd_);
}

InstanceLock SingleInstanceLock::Acquire(const std::string& folder, const std::string& name) {
  // A second Acquire while the lock is held changes nothing, not even Path.
  if (fd_ >= 0) return InstanceLock::Taken;
  path_ = join_path(folder, name);
  error_ = 0;
  int fd = open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    error_ = errno;
    return InstanceLock::Failed;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    close(fd);
    // Only a lock held elsewhere means a second program; anything else is ours.
    if (err == EWOULDBLOCK) return InstanceLock::Busy;
    error_ = err;
    return InstanceLock::Failed;
  }
  fd_ = fd;
  return InstanceLock::Taken;
}

}  // namespace brisko
