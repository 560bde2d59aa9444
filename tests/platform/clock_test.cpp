// The program clock: the system one, an installed one, and sleeps that end on a stop.
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/fake_clock.h"

namespace brisko::test {
namespace {

using std::chrono::milliseconds;

TEST(SystemClockTest, SecondsAndPreciseReadingsAgree) {
  SystemClock c;
  std::time_t before = c.Now();
  std::time_t precise = std::chrono::system_clock::to_time_t(c.NowPrecise());
  std::time_t after = c.Now();
  EXPECT_LE(before, precise);
  EXPECT_LE(precise, after);
}

TEST(SystemClockTest, SleepEndsOnStop) {
  SystemClock c;
  std::atomic<bool> stop{false};
  EXPECT_FALSE(c.SleepFor(milliseconds(0), stop));
  EXPECT_FALSE(c.SleepFor(milliseconds(-5), stop));

  stop = true;
  EXPECT_TRUE(c.SleepFor(milliseconds(0), stop));  // already asked: no wait at all

  // A stop asked during an hour's sleep ends it; the test would hang otherwise.
  stop = false;
  std::thread stopper([&] {
    std::this_thread::sleep_for(milliseconds(20));
    stop = true;
  });
  EXPECT_TRUE(c.SleepFor(std::chrono::hours(1), stop));
  stopper.join();
}

TEST(ProgramClock, InstalledClockAndBackToTheSystem) {
  Clock* system = &program_clock();
  EXPECT_NE(dynamic_cast<SystemClock*>(system), nullptr);
  {
    FakeClock fake(1193648703);
    EXPECT_EQ(&program_clock(), &fake);
    EXPECT_EQ(program_clock().Now(), 1193648703);
  }
  EXPECT_EQ(&program_clock(), system);
}

TEST(FakeClockTest, SleepMovesTheTimeOnUnlessStopped) {
  FakeClock fake(1000);
  std::atomic<bool> stop{false};
  EXPECT_FALSE(program_clock().SleepFor(milliseconds(2500), stop));
  EXPECT_EQ(fake.Now(), 1002);
  EXPECT_EQ(fake.NowPrecise(), std::chrono::system_clock::from_time_t(1000) + milliseconds(2500));

  stop = true;
  EXPECT_TRUE(program_clock().SleepFor(milliseconds(60000), stop));
  EXPECT_EQ(fake.Now(), 1002);
  EXPECT_EQ(fake.Sleeps(), 2);
  EXPECT_EQ(fake.Slept(), milliseconds(2500));
}

}  // namespace
}  // namespace brisko::test
