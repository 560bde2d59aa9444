#include "core/clock.h"

#include <algorithm>
#include <thread>

namespace brisko {

namespace {

// How often a system sleep looks at its stop flag.
constexpr std::chrono::milliseconds STOP_POLL{50};

std::atomic<Clock*> installed{nullptr};

}  // namespace

std::time_t SystemClock::Now() { return std::time(nullptr); }

Clock::TimePoint SystemClock::NowPrecise() { return std::chrono::system_clock::now(); }

bool SystemClock::SleepFor(std::chrono::milliseconds duration, const std::atomic<bool>& stop) {
  // Measured on the steady clock, so a change of the wall time neither cuts the
  // wait short nor stretches it.
  auto end = std::chrono::steady_clock::now() + duration;
  for (;;) {
    if (stop.load()) return true;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds::zero()) return false;
    std::this_thread::sleep_for(std::min(left, STOP_POLL));
  }
}

Clock& program_clock() {
  static SystemClock system;
  Clock* c = installed.load();
  return c ? *c : system;
}

void set_program_clock(Clock* clock) { installed.store(clock); }

}  // namespace brisko
