#pragma once
// A process replacer for tests: records each call instead of replacing the test
// process, and answers with a chosen result (0: as if the program were replaced).
// Installs itself for its lifetime.
#include <mutex>
#include <string>
#include <vector>

#include "core/services.h"
#include "platform/process_replace.h"

namespace brisko::test {

class FakeProcessReplacer : public ProcessReplacer {
 public:
  struct Call {
    std::string program;
    std::vector<std::string> argv;
  };

  explicit FakeProcessReplacer(int result = 0) : result_(result) { services().replacer = this; }
  ~FakeProcessReplacer() override { services().replacer = nullptr; }
  FakeProcessReplacer(const FakeProcessReplacer&) = delete;
  FakeProcessReplacer& operator=(const FakeProcessReplacer&) = delete;

  int Replace(const std::string& program, const std::vector<std::string>& argv) override {
    std::lock_guard<std::mutex> lock(m_);
    calls_.push_back({program, argv});
    return result_;
  }
  std::vector<Call> Calls() const {
    std::lock_guard<std::mutex> lock(m_);
    return calls_;
  }

 private:
  mutable std::mutex m_;
  int result_;
  std::vector<Call> calls_;
};

}  // namespace brisko::test
