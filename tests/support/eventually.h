#pragma once
// Waiting for another thread's (or process's) effect without a fixed sleep. The
// limit is far beyond any busy machine's delay: only a test that fails ever waits
// that long, so no test depends on it.
#include <chrono>
#include <functional>
#include <thread>

namespace brisko::test {

// Polls done() until it holds (true) or limit passes (false).
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace brisko::test
