/*
 * Implements TcpClient's connect, send and buffered receive, plus IPv4 name resolution. fd_ and
 * epoch_ are atomics shared with threads that Send or Close. The read-ahead buffer and
 * ahead_epoch_ belong to the one receiving thread. DropStale compares ahead_epoch_ with epoch_, so
 * bytes buffered from a connection since closed are discarded before Buffered or Receive serve
 * them. Connect calls Close first, so a reconnect also starts a new epoch.
 */
#include "platform/tcp_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/poll_until.h"

namespace brisko {

void TcpClient::Close() {
  epoch_.fetch_add(1);
  // exchange hands the descriptor to exactly one caller, so two concurrent Close calls never close
  // it twice.
  int fd = fd_.exchange(-1);
  if (fd >= 0) ::close(fd);
}

void TcpClient::DropStale() {
  uint64_t now = epoch_.load();
  if (ahead_epoch_ == now) return;
  ahead_begin_ = ahead_end_ = 0;
  ahead_epoch_ = now;
}

size_t TcpClient::Buffered() {
  DropStale();
  return ahead_end_ - ahead_begin_;
}

bool TcpClient::Connect(const std::string& host, const std::string& port, int timeout_ms) {
  Close();
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  char* end = nullptr;
  long p = std::strtol(port.c_str(), &end, 10);
  // Rejects an empty port, trailing text ("80x" leaves *end nonzero), and values outside 1..65535
  // such as "0" or "70000".
  if (port.empty() || *end || p < 1 || p > 65535 || inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) {
    errno = EINVAL;
    return false;
  }
  addr.sin_port = htons(static_cast<uint16_t>(p));

  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  int r = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  // A non-blocking connect reports EINPROGRESS. Writability then means it finished, and SO_ERROR
  // tells whether it succeeded. A poll result of 0 becomes ETIMEDOUT.
  if (r != 0 && errno == EINPROGRESS) {
    int w = poll_until(fd, POLLOUT, timeout_ms);
    int soerr = 0;
    socklen_t len = sizeof soerr;
    if (w == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &len) == 0 && soerr == 0)
      r = 0;
    else
      errno = (w == 0) ? ETIMEDOUT : (soerr ? soerr : errno);
  }
  if (r != 0) {
    // close may overwrite errno, so the connect failure is restored for the caller.
    int saved = errno;
    ::close(fd);
    errno = saved;
    return false;
  }
  // Back to blocking: every later wait is bounded by poll.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // A block's 4-byte header and its last short piece go out at once instead of
  // waiting for the peer's delayed acknowledgement.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  fd_ = fd;
  return true;
}

int TcpClient::WaitForData(int timeout_ms) {
  int fd = fd_.load();
  if (fd < 0) {
    errno = EBADF;
    return -1;
  }
  if (Buffered() > 0) return 1;
  return poll_until(fd, POLLIN, timeout_ms);
}

long TcpClient::Send(const void* data, size_t len, int timeout_ms) {
  int fd = fd_.load();
  if (fd < 0) {
    errno = EBADF;
    return -1;
  }
  int w = poll_until(fd, POLLOUT, timeout_ms);
  if (w <= 0) return w;
  for (;;) {
    // Even after poll reports room, send may take only part of len. The count is returned, and the
    // caller sends the rest.
    ssize_t n = ::send(fd, data, len, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    return -1;
  }
}

long TcpClient::Receive(void* data, size_t len) {
  // The epoch is taken before the read, so bytes of a connection closed meanwhile
  // are dropped at the next call.
  DropStale();
  int fd = fd_.load();
  if (fd < 0) {
    errno = EBADF;
    return -1;
  }
  if (len == 0) return 0;
  if (ahead_begin_ == ahead_end_) {
    if (!ahead_) ahead_ = std::make_unique<uint8_t[]>(READ_AHEAD_BYTES);
    ssize_t n;
    // When the buffer is empty, one recv takes up to READ_AHEAD_BYTES. A return of 0 (peer closed)
    // or -1 (EAGAIN included) leaves the buffer empty.
    do n = ::recv(fd, ahead_.get(), READ_AHEAD_BYTES, MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
    if (n <= 0) return static_cast<long>(n);
    ahead_begin_ = 0;
    ahead_end_ = static_cast<size_t>(n);
  }
  // With 10 bytes buffered and len 4, 4 bytes are copied and ahead_begin_ becomes 4. The next call
  // starts there without a recv.
  size_t n = std::min(len, ahead_end_ - ahead_begin_);
  std::memcpy(data, ahead_.get() + ahead_begin_, n);
  ahead_begin_ += n;
  return static_cast<long>(n);
}

std::vector<std::string> resolve_ipv4(const std::string& host) {
  std::vector<std::string> out;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0) return out;
  for (addrinfo* a = res; a; a = a->ai_next) {
    char text[INET_ADDRSTRLEN];
    auto* in = reinterpret_cast<sockaddr_in*>(a->ai_addr);
    if (!::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) continue;
    bool seen = false;
    // Duplicates are skipped while the resolver's order is kept.
    for (const auto& s : out) seen = seen || s == text;
    if (!seen) out.push_back(text);
  }
  ::freeaddrinfo(res);
  return out;
}

}  // namespace brisko
