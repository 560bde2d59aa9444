#include "platform/clock.h"

#include <time.h>

#include <algorithm>
#include <thread>

namespace brisko {

namespace {

// How often a system sleep looks at its stop flag.
constexpr std::chrono::milliseconds STOP_POLL{50};

std::atomic<Clock*> installed{nullptr};

// Time since boot, suspended time included: a sleep that spans a suspend ends when
// the machine wakes past its end, so a run that fell due meanwhile is not delayed
// further.
std::chrono::milliseconds since_boot() {
  timespec ts{};
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return std::chrono::milliseconds(static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000);
}

}  // namespace

// From the same reading as NowPrecise: time() reads a coarser clock that can lag it
// by a tick, so a second-stamp could otherwise come before a finer reading taken
// earlier.
std::time_t SystemClock::Now() { return std::chrono::system_clock::to_time_t(NowPrecise()); }

Clock::TimePoint SystemClock::NowPrecise() { return std::chrono::system_clock::now(); }

bool SystemClock::SleepFor(std::chrono::milliseconds duration, const std::atomic<bool>& stop) {
  // Measured on the boot clock, so a change of the wall time neither cuts the wait
  // short nor stretches it, while a suspend counts as time slept.
  auto end = since_boot() + duration;
  for (;;) {
    if (stop.load()) return true;
    auto left = end - since_boot();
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
