#pragma once
// The program's one clock: the wall time of the status lines, the day log and the
// stamps, and the waits of the workers that must end early when asked to stop.
// Tests install a fake one, so nothing that reads the time or waits depends on the
// real time.
#include <atomic>
#include <chrono>
#include <ctime>

namespace brisko {

class Clock {
 public:
  using TimePoint = std::chrono::system_clock::time_point;

  virtual ~Clock() = default;
  // Wall time to the second.
  virtual std::time_t Now() = 0;
  // Wall time with sub-second resolution.
  virtual TimePoint NowPrecise() = 0;
  // Waits for duration, or less when stop is (or becomes) set. true when it ended
  // because of stop.
  virtual bool SleepFor(std::chrono::milliseconds duration, const std::atomic<bool>& stop) = 0;
};

// The system's clock; its sleep looks at stop at least every 50 ms.
class SystemClock : public Clock {
 public:
  std::time_t Now() override;
  TimePoint NowPrecise() override;
  bool SleepFor(std::chrono::milliseconds duration, const std::atomic<bool>& stop) override;
};

// The clock in use: the installed one, else the system clock.
Clock& program_clock();
// Installs clock for every thread; nullptr goes back to the system clock. The caller
// keeps it alive while it is installed.
void set_program_clock(Clock* clock);

}  // namespace brisko
