// Threads sharing a budget of bytes: never more than the budget at once, except one
// taker alone with a share larger than all of it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/work_budget.h"

namespace brisko::test {
namespace {

TEST(WorkBudgetTest, TakersTogetherNeverHoldMoreThanTheBudget) {
  const uint64_t limit = 100;
  WorkBudget budget(limit);
  std::atomic<uint64_t> held{0};
  std::atomic<int> holders{0};
  std::atomic<bool> over{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 300; ++round) {
        // Now and then a share larger than the whole budget.
        const uint64_t amount = (round + t) % 37 == 0 ? 3 * limit : static_cast<uint64_t>(10 + (round * 7 + t) % 50);
        WorkBudget::Share share = budget.Take(amount);
        const int together = ++holders;
        const uint64_t now = held += amount;
        if (together > 1 && now > limit) over = true;
        std::this_thread::yield();
        held -= amount;
        --holders;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_FALSE(over.load());
  EXPECT_EQ(budget.Held(), 0u);
}

}  // namespace
}  // namespace brisko::test
