#pragma once
// A number of bytes that threads working at once may hold between them: a taker
// waits while the others hold too much, and one taker alone always gets through,
// however large its share, so the work never stalls.
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace brisko {

class WorkBudget {
 public:
  explicit WorkBudget(uint64_t limit) : limit_(limit) {}

  // Held until it goes out of scope.
  class Share {
   public:
    Share(WorkBudget* budget, uint64_t amount) : budget_(budget), amount_(amount) {}
    ~Share() {
      if (budget_) budget_->Give(amount_);
    }
    Share(Share&& other) noexcept : budget_(other.budget_), amount_(other.amount_) { other.budget_ = nullptr; }
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;
    Share& operator=(Share&&) = delete;

   private:
    WorkBudget* budget_;
    uint64_t amount_;
  };

  Share Take(uint64_t amount);
  uint64_t Held();

 private:
  void Give(uint64_t amount);

  const uint64_t limit_;
  std::mutex m_;
  std::condition_variable freed_;
  uint64_t held_ = 0;
};

}  // namespace brisko
