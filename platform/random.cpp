/*
 * getrandom may fill fewer bytes than asked or be interrupted by a signal, so fill_random loops
 * until every byte is filled; a count of 0 makes no call.
 */
#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>

namespace brisko {

int fill_random(uint8_t* buf, size_t count) {
  size_t done = 0;
  while (done < count) {
    ssize_t n = ::getrandom(buf + done, count - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<size_t>(n);
  }
  return 0;
}

}  // namespace brisko
