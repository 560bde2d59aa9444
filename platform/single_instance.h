#pragma once
#include <string>

namespace brisko {

// One running program per program folder: an exclusive flock on a file of the
// folder, opened close-on-exec and held until the object goes (or the process ends).
class SingleInstanceLock {
 public:
  SingleInstanceLock() = default;
  ~SingleInstanceLock();
  SingleInstanceLock(const SingleInstanceLock&) = delete;
  SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

  // True when this process now holds the lock; false when another holds it
  // (or the lock file cannot be made, which also means we must not run twice).
  bool Acquire(const std::string& folder, const std::string& name);
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace brisko
