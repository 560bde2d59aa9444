#pragma once
// The one bounded wait on a socket's readiness that the TCP client and server share.

namespace brisko {

// Waits until fd is ready for events (POLLIN, POLLOUT...), at most timeout_ms (a
// negative time is none: one look, no wait). A wait interrupted by a signal goes
// on for the time left. 1 ready (a peer's close or an error on the socket counts:
// the read or write says which), 0 time-out, -1 error with errno set (EBADF for a
// descriptor that is not open).
int poll_until(int fd, short events, int timeout_ms);

}  // namespace brisko
