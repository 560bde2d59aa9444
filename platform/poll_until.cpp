/*
 * Wraps poll for one descriptor with a deadline that holds across signal interruptions.
 */
#include "platform/poll_until.h"

#include <poll.h>

#include <cerrno>
#include <chrono>

namespace brisko {

int poll_until(int fd, short events, int timeout_ms) {
  using Clock = std::chrono::steady_clock;
  // The deadline is fixed once, so after a signal 200 ms into a 500 ms wait, the next poll gets
  // about 300 ms.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left < 0) left = 0;
    pollfd p{fd, events, 0};
    int r = ::poll(&p, 1, static_cast<int>(left));
    if (r == 0) return 0;
    if (r > 0) {
      if (!(p.revents & POLLNVAL)) return 1;
      errno = EBADF;
      return -1;
    }
    if (errno != EINTR) return -1;
  }
}

}  // namespace brisko
