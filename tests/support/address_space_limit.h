#pragma once
// Leaves the process room for `extra` bytes of address space beyond what it maps
// now, so that a thread's stack (or anything large) cannot be had; restored on
// scope exit. For death tests only: the squeeze is the whole process's.
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>

namespace brisko::test {

class AddressSpaceLimit {
 public:
  explicit AddressSpaceLimit(unsigned long extra) {
    std::ifstream statm("/proc/self/statm");
    unsigned long pages = 0;
    statm >> pages;
    getrlimit(RLIMIT_AS, &old_);
    rlimit tight{pages * static_cast<unsigned long>(sysconf(_SC_PAGESIZE)) + extra, old_.rlim_max};
    setrlimit(RLIMIT_AS, &tight);
  }
  ~AddressSpaceLimit() { setrlimit(RLIMIT_AS, &old_); }
  AddressSpaceLimit(const AddressSpaceLimit&) = delete;
  AddressSpaceLimit& operator=(const AddressSpaceLimit&) = delete;

 private:
  rlimit old_{};
};

}  // namespace brisko::test
