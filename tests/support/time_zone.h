#pragma once
// Sets the time zone (TZ) for one test and puts the old value back, so that
// stamps and day files do not depend on the machine running the tests.
#include <cstdlib>
#include <ctime>
#include <string>

namespace brisko::test {

class ZoneGuard {
 public:
  explicit ZoneGuard(const char* zone = "UTC") {
    const char* old = std::getenv("TZ");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ZoneGuard() {
    if (had_)
      setenv("TZ", old_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  ZoneGuard(const ZoneGuard&) = delete;
  ZoneGuard& operator=(const ZoneGuard&) = delete;

 private:
  bool had_ = false;
  std::string old_;
};

}  // namespace brisko::test
