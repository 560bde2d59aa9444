#include "platform/tcp_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <map>
#include <system_error>

#include "platform/poll_until.h"

namespace brisko {

namespace {

std::string address_text(const sockaddr_in& a) {
  char ip[INET_ADDRSTRLEN] = "?";
  ::inet_ntop(AF_INET, &a.sin_addr, ip, sizeof ip);
  return ip;
}

}  // namespace

TcpConnection::~TcpConnection() { Close(); }

void TcpConnection::Close() {
  std::lock_guard<std::mutex> lock(m_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool TcpConnection::MarkLoggedIn() {
  Standing was = Standing::New;
  return standing_.compare_exchange_strong(was, Standing::LoggedIn) || was == Standing::LoggedIn;
}

bool TcpConnection::DropIfNotLoggedIn() {
  Standing was = Standing::New;
  if (!standing_.compare_exchange_strong(was, Standing::Dropped)) return false;
  Shutdown();
  return true;
}

bool TcpConnection::SentNothing() {
  std::lock_guard<std::mutex> lock(m_);
  int n = 0;
  return fd_ < 0 || ::ioctl(fd_, FIONREAD, &n) != 0 || n <= 0;
}

void TcpConnection::Shutdown() {
  std::lock_guard<std::mutex> lock(m_);
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

int TcpConnection::WaitReadable(int timeout_ms) { return poll_until(fd_, POLLIN, timeout_ms); }

ssize_t TcpConnection::ReceiveSome(void* data, size_t len) {
  for (;;) {
    ssize_t r = ::recv(fd_, data, len, 0);
    if (r >= 0) return r;
    if (errno != EINTR) return -1;
  }
}

ssize_t TcpConnection::ReceiveNow(void* data, size_t len) {
  for (;;) {
    ssize_t r = ::recv(fd_, data, len, MSG_DONTWAIT);
    if (r >= 0 || errno != EINTR) return r;
  }
}

size_t TcpConnection::Pending() {
  int n = 0;
  if (::ioctl(fd_, FIONREAD, &n) != 0 || n < 0) return 0;
  return static_cast<size_t>(n);
}

bool TcpConnection::PeerGone() {
  pollfd p{fd_, POLLRDHUP, 0};
  int r;
  while ((r = ::poll(&p, 1, 0)) < 0 && errno == EINTR) {
  }
  return r < 0 || (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

TcpConnection::Io TcpConnection::ReadExact(void* data, size_t len, int timeout_ms) {
  auto* p = static_cast<uint8_t*>(data);
  size_t got = 0;
  while (got < len) {
    // Bytes already there need no wait (and no poll call).
    ssize_t r = ::recv(fd_, p + got, len - got, MSG_DONTWAIT);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return Io::Failed;
    if (r < 0) {
      int w = WaitReadable(timeout_ms);
      if (w == 0) return Io::TimedOut;
      if (w < 0) return Io::Failed;
      r = ReceiveSome(p + got, len - got);
    }
    if (r == 0) return Io::Closed;
    if (r < 0) return Io::Failed;
    got += static_cast<size_t>(r);
  }
  return Io::Ok;
}

TcpConnection::Io TcpConnection::WriteAll(const void* data, size_t len, int timeout_ms) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (len > 0) {
    // A socket with room takes the bytes at once: the wait is only for a full one.
    ssize_t r = ::send(fd_, p, len, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (r < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK)
        return errno == EPIPE || errno == ECONNRESET ? Io::Closed : Io::Failed;
      int w = poll_until(fd_, POLLOUT, timeout_ms);
      if (w == 0) return Io::TimedOut;
      if (w < 0) return Io::Failed;
      continue;
    }
    p += r;
    len -= static_cast<size_t>(r);
  }
  return Io::Ok;
}

bool TcpServer::Listen(const std::string& host, int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (port < 0 || port > 65535 || ::inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1) {
    errno = EINVAL;
    return false;
  }
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, Backlog()) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    int err = errno;
    ::close(fd);
    errno = err;
    return false;
  }
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    int err = errno;
    ::close(fd);
    errno = err;
    return false;
  }
  listen_fd_ = fd;
  host_ = host;
  port_ = ntohs(a.sin_port);
  return true;
}

int TcpServer::Backlog() {
  // listen() caps the queue at net.core.somaxconn; ask for all of it.
  int max = 0;
  std::ifstream f("/proc/sys/net/core/somaxconn");
  if (f >> max && max > SOMAXCONN) return max;
  return SOMAXCONN;
}

void TcpServer::SetLimits(size_t max_total, size_t max_per_address, size_t max_not_logged_in, Refused refused) {
  max_total_ = max_total;
  max_per_address_ = max_per_address;
  max_not_logged_in_ = max_not_logged_in;
  refused_ = std::move(refused);
}

const char* TcpServer::Admit(const std::string& address, std::unique_lock<std::mutex>& lock) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(ROOM_WAIT_MS);
  for (;;) {
    // Every connection whose thread still runs counts, a dropped one too: its
    // place frees only when its thread has ended.
    size_t total = 0, same = 0, waiting = 0, leaving = 0;
    std::map<std::string, size_t> waiting_of;
    for (auto& c : conns_) {
      if (c->done) continue;
      ++total;
      if (c->conn->Address() == address) ++same;
      if (c->conn->LoggedIn()) continue;
      ++waiting;
      if (c->conn->Dropped()) ++leaving;
      else ++waiting_of[c->conn->Address()];
    }
    if (max_per_address_ && same >= max_per_address_) return "too many connections from this address";
    const bool full = (max_total_ && total >= max_total_) || (max_not_logged_in_ && waiting >= max_not_logged_in_);
    if (!full) return nullptr;
    if (!max_not_logged_in_) return "too many connections";  // no room is made without that cap
    if (leaving == 0) {
      TcpConnection* victim = OldestOfBusiest(waiting_of);
      if (!victim) return "too many connections";
      // Told before the peer sees the close, and without the lock (the listener's
      // owner may wait for its window, whose thread may be stopping this server).
      // Only this thread reaps, so the connection outlives the unlock.
      if (refused_) {
        lock.unlock();
        refused_(victim->Peer(), "dropped before its login to make room");
        lock.lock();
      }
      if (stopping_) return "stopping";
      if (!victim->DropIfNotLoggedIn()) continue;  // it logged in meanwhile: count again
    }
    // Nothing else is accepted meanwhile: the listen queue holds the others.
    if (ended_.wait_until(lock, give_up) == std::cv_status::timeout || stopping_) return "too many connections";
  }
}

TcpConnection* TcpServer::OldestOfBusiest(const std::map<std::string, size_t>& waiting_of) {
  // The address with most connections not logged in gives up its oldest: a flood
  // pays for itself, and a login from elsewhere goes on. One that has sent nothing
  // yet goes first: a caller whose request is there, not yet read, is served.
  const std::string* busiest = nullptr;
  size_t most = 0;
  for (const auto& [a, n] : waiting_of)
    if (n > most) most = n, busiest = &a;
  if (!busiest) return nullptr;
  TcpConnection* oldest = nullptr;
  for (auto& c : conns_) {  // oldest first
    TcpConnection& conn = *c->conn;
    if (c->done || conn.Address() != *busiest || conn.LoggedIn() || conn.Dropped()) continue;
    if (conn.SentNothing()) return &conn;
    if (!oldest) oldest = &conn;
  }
  return oldest;
}

void TcpServer::Start(Handler handler) {
  handler_ = std::move(handler);
  accept_thread_ = std::thread([this] { AcceptLoop(); });
}

void TcpServer::AcceptLoop() {
  for (;;) {
    pollfd p[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    int r = ::poll(p, 2, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (p[1].revents) return;  // Stop
    sockaddr_in a{};
    socklen_t len = sizeof a;
    int fd = ::accept4(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len, SOCK_CLOEXEC);
    if (fd < 0) {
      // Out of descriptors or a connection that went away: try again shortly.
      if (errno != EINTR && errno != ECONNABORTED) ::poll(nullptr, 0, 50);
      continue;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    Reap(false);
    std::unique_lock<std::mutex> lock(m_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    std::string address = address_text(a);
    std::string peer = address + ":" + std::to_string(ntohs(a.sin_port));
    const char* why = Admit(address, lock);
    if (stopping_) {
      ::close(fd);
      return;
    }
    if (why) {
      // Told without the lock (the listener's owner may wait for its window, whose
      // thread may be stopping this server), and before the peer sees the close.
      lock.unlock();
      if (refused_) refused_(peer, why);
      ::close(fd);
      continue;
    }
    Serve(fd, peer, address);
  }
}

void TcpServer::Serve(int fd, const std::string& peer, const std::string& address) {
  auto c = std::make_unique<Conn>();
  c->conn = std::make_unique<TcpConnection>(fd, peer, address);
  Conn* raw = c.get();
  try {
    raw->thread = std::thread([this, raw] {
      handler_(*raw->conn);
      raw->conn->Close();  // the peer sees the end now, not at the next reap
      std::lock_guard<std::mutex> lock(m_);
      raw->done = true;
      ended_.notify_all();
    });
  } catch (const std::system_error&) {
    return;  // no thread to serve it: this connection is dropped, the server goes on
  }
  conns_.push_back(std::move(c));
}

void TcpServer::Reap(bool all) {
  std::list<std::unique_ptr<Conn>> finished;
  {
    std::lock_guard<std::mutex> lock(m_);
    for (auto it = conns_.begin(); it != conns_.end();) {
      if (all || (*it)->done) {
        finished.push_back(std::move(*it));
        it = conns_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& c : finished)
    if (c->thread.joinable()) c->thread.join();
}

size_t TcpServer::ActiveConnections() {
  std::lock_guard<std::mutex> lock(m_);
  size_t n = 0;
  for (auto& c : conns_)
    if (!c->done) ++n;
  return n;
}

void TcpServer::Stop() {
  if (listen_fd_ < 0) return;
  {
    std::lock_guard<std::mutex> lock(m_);
    stopping_ = true;
    ended_.notify_all();  // an accept waiting for room gives up
  }
  if (accept_thread_.joinable()) {
    char b = 1;
    ssize_t w = ::write(wake_[1], &b, 1);
    (void)w;
    accept_thread_.join();
  }
  {
    std::lock_guard<std::mutex> lock(m_);
    for (auto& c : conns_) c->conn->Shutdown();
  }
  Reap(true);
  ::close(listen_fd_);
  ::close(wake_[0]);
  ::close(wake_[1]);
  listen_fd_ = wake_[0] = wake_[1] = -1;
}

}  // namespace brisko
