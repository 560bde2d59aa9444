// The TCP listener: free port, one thread per connection, close-on-exec
// descriptors, Stop waking blocked handlers, and the exact reads it offers.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/tcp_server.h"

namespace brisko {
namespace {

int connect_to(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

char read_byte(int fd) {
  char c = 0;
  return ::recv(fd, &c, 1, 0) == 1 ? c : '\0';
}

// The listen queue of the listening TCP socket on port, as the kernel reports it;
// -1 when it is not found.
int listen_queue_of(int port) {
  int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return -1;
  struct {
    nlmsghdr nlh;
    inet_diag_req_v2 req;
  } q{};
  q.nlh.nlmsg_len = sizeof q;
  q.nlh.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  q.nlh.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  q.req.sdiag_family = AF_INET;
  q.req.sdiag_protocol = IPPROTO_TCP;
  q.req.idiag_states = 1u << TCP_LISTEN;
  int found = -1;
  if (::send(fd, &q, sizeof q, 0) == static_cast<ssize_t>(sizeof q)) {
    alignas(nlmsghdr) char buf[32768];
    bool done = false;
    while (!done && found < 0) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      for (auto* h = reinterpret_cast<nlmsghdr*>(buf); NLMSG_OK(h, n); h = NLMSG_NEXT(h, n)) {
        if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) {
          done = true;
          break;
        }
        auto* m = static_cast<inet_diag_msg*>(NLMSG_DATA(h));
        if (ntohs(m->id.idiag_sport) == port) found = static_cast<int>(m->idiag_wqueue);  // its backlog
      }
    }
  }
  ::close(fd);
  return found;
}

TEST(TcpServer, ListensWithTheSystemsLongestQueue) {
  TcpServer server;
  ASSERT_TRUE(server.Listen("127.0.0.1", 0));
  EXPECT_GE(TcpServer::Backlog(), SOMAXCONN);
  int queue = listen_queue_of(server.Port());
  if (queue < 0) GTEST_SKIP() << "no socket diagnostics here";
  EXPECT_EQ(queue, TcpServer::Backlog());
}

TEST(TcpServer, ServesConnectionsSideBySideOnCloseOnExecDescriptors) {
  TcpServer s;
  ASSERT_TRUE(s.Listen("127.0.0.1", 0));
  ASSERT_GT(s.Port(), 0);
  std::mutex m;
  std::condition_variable cv;
  int active = 0;
  std::atomic<int> cloexec{0};
  // Each handler answers 'A' only once both are running at the same time.
  s.Start([&](TcpConnection& c) {
    if (::fcntl(c.Fd(), F_GETFD) & FD_CLOEXEC) ++cloexec;
    std::unique_lock<std::mutex> lock(m);
    ++active;
    cv.notify_all();
    bool both = cv.wait_for(lock, std::chrono::seconds(5), [&] { return active == 2; });
    lock.unlock();
    char answer = both ? 'A' : 'N';
    c.WriteAll(&answer, 1, 5000);
  });
  int a = connect_to(s.Port());
  int b = connect_to(s.Port());
  EXPECT_EQ(read_byte(a), 'A');
  EXPECT_EQ(read_byte(b), 'A');
  EXPECT_EQ(read_byte(a), '\0') << "the connection is closed when its handler returns";
  EXPECT_EQ(cloexec, 2);
  ::close(a);
  ::close(b);
  s.Stop();
}

TEST(TcpServer, StopWakesAHandlerWaitingForData) {
  TcpServer s;
  ASSERT_TRUE(s.Listen("127.0.0.1", 0));
  std::atomic<int> got{-1};
  std::atomic<bool> reading{false};
  s.Start([&](TcpConnection& c) {
    uint8_t buf[4];
    reading = true;
    got = static_cast<int>(c.ReadExact(buf, sizeof buf, 60000));
  });
  int fd = connect_to(s.Port());
  while (!reading) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  s.Stop();  // would hang for a minute if the read were not woken
  EXPECT_EQ(got, static_cast<int>(TcpConnection::Io::Closed));
  EXPECT_EQ(s.ActiveConnections(), 0u);
  ::close(fd);
}

// Handlers stuck in a slow call (the gate) that a drop does not end: the ones
// dropped to make room keep their places until they return, so no more run at
// once than the room, and every connection is served or closed in the end.
TEST(TcpServer, ADroppedConnectionHoldsItsPlaceUntilItsThreadHasEnded) {
  const size_t room = 2;
  TcpServer s;
  ASSERT_TRUE(s.Listen("127.0.0.1", 0));
  std::atomic<int> dropped{0};
  s.SetLimits(0, 0, room, [&](const std::string&, const char* why) {
    if (std::strstr(why, "dropped")) ++dropped;
  });
  std::mutex m;
  std::condition_variable cv;
  bool gate_open = false;
  size_t running = 0, most = 0;
  s.Start([&](TcpConnection&) {
    std::unique_lock<std::mutex> lock(m);
    most = std::max(most, ++running);
    cv.wait_for(lock, std::chrono::seconds(10), [&] { return gate_open; });
    --running;
  });
  std::vector<int> clients;
  for (int i = 0; i < 6; ++i) clients.push_back(connect_to(s.Port()));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the listener has met them all
  {
    std::lock_guard<std::mutex> lock(m);
    EXPECT_EQ(most, room);
    EXPECT_LE(s.ActiveConnections(), room);
    gate_open = true;
  }
  cv.notify_all();
  for (int fd : clients) {
    EXPECT_EQ(read_byte(fd), '\0') << "served and closed, or closed";
    ::close(fd);
  }
  s.Stop();
  EXPECT_GE(dropped, 1);
  EXPECT_LE(most, room);
}

TEST(TcpServer, ListenRefusesBadHostsAndBusyPorts) {
  TcpServer first;
  ASSERT_TRUE(first.Listen("127.0.0.1", 0));
  struct Case {
    std::string host;
    int port;
    int err;
  } cases[] = {
      {"localhost", 0, EINVAL},  // a name, not a dotted address
      {"127.0.0.1", 70000, EINVAL},
      {"127.0.0.1", first.Port(), EADDRINUSE},
  };
  for (const auto& k : cases) {
    TcpServer s;
    errno = 0;
    EXPECT_FALSE(s.Listen(k.host, k.port)) << k.host << ":" << k.port;
    EXPECT_EQ(errno, k.err) << k.host << ":" << k.port;
  }
}

TEST(TcpConnection, ReadExactTellsDataTimeOutAndClose) {
  struct Case {
    const char* peer_does;
    const char* sends;
    bool closes;
    TcpConnection::Io expected;
  } cases[] = {
      {"sends the three bytes", "abc", false, TcpConnection::Io::Ok},
      {"sends two and falls silent", "ab", false, TcpConnection::Io::TimedOut},
      {"sends two and closes", "ab", true, TcpConnection::Io::Closed},
  };
  for (const auto& k : cases) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    TcpConnection c(sv[0]);
    ASSERT_EQ(::send(sv[1], k.sends, std::strlen(k.sends), 0), static_cast<ssize_t>(std::strlen(k.sends)));
    if (k.closes) ::close(sv[1]);
    char buf[3];
    EXPECT_EQ(c.ReadExact(buf, sizeof buf, 100), k.expected) << k.peer_does;
    if (!k.closes) ::close(sv[1]);
  }
}

}  // namespace
}  // namespace brisko
