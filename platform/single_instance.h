#pragma once
#include <string>

namespace brisko {

enum class InstanceLock {
  Taken,    // this process now holds the lock
  Busy,     // another process holds it
  Failed,   // the lock file could not be made or locked; see Error()
};

// One running program per program folder: an exclusive flock on a file of the
// folder, opened close-on-exec and held until the object goes (or the process ends).
class SingleInstanceLock {
 public:
  SingleInstanceLock() = default;
  ~SingleInstanceLock();
  SingleInstanceLock(const SingleInstanceLock&) = delete;
  SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

  InstanceLock Acquire(const std::string& folder, const std::string& name);
  bool Held() const { return fd_ >= 0; }
  // errno of the last Failed acquire.
  int Error() const { return error_; }
  // The lock file of the last acquire.
  const std::string& Path() const { return path_; }

 private:
  int fd_ = -1;
  int error_ = 0;
  std::string path_;
};

}  // namespace brisko
