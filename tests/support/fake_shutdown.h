#pragma once
// A shutdown service for tests: records every request and answers as told.
#include <string>
#include <vector>

#include "core/globals.h"
#include "core/shutdown.h"

namespace brisko::test {

class FakeShutdown : public ShutdownService {
 public:
  int Shutdown(const std::string& message) override {
    messages.push_back(message);
    calls.push_back("shutdown");
    return answer;
  }
  int Abort() override {
    calls.push_back("abort");
    return answer;
  }

  std::vector<std::string> calls;     // "shutdown" / "abort", in order
  std::vector<std::string> messages;  // the notices asked for
  int answer = 1;                     // what the system says
};

// Installs a fake in services().shutdown for the guard's lifetime.
class FakeShutdownGuard {
 public:
  FakeShutdownGuard() : previous_(services().shutdown) { services().shutdown = &fake; }
  ~FakeShutdownGuard() { services().shutdown = previous_; }
  FakeShutdownGuard(const FakeShutdownGuard&) = delete;
  FakeShutdownGuard& operator=(const FakeShutdownGuard&) = delete;

  FakeShutdown fake;

 private:
  ShutdownService* previous_;
};

}  // namespace brisko::test
