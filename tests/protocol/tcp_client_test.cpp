// The TCP client under signals and closed peers, and its read-ahead.
#include "platform/tcp_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <thread>

namespace brisko {
namespace {

// A listening socket on 127.0.0.1 with a free port.
struct Listener {
  // Binding to port 0 leaves the choice to the kernel, since value-initialising `a` zeroes
  // `sin_port`. The `getsockname` call then reads back the port the kernel picked, so parallel
  // tests do not collide on a fixed port.
  Listener() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 4);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = std::to_string(ntohs(a.sin_port));
  }
  // The destructor closes only the listening socket; descriptors returned by `Accept` belong to
  // the caller and are closed by each test.
  ~Listener() { ::close(fd); }
  int Accept() { return ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC); }
  int fd;
  std::string port;
};

// The handler does nothing but has to exist: installing it replaces SIGUSR1's default action,
// which would end the process.
void on_signal(int) {}

// Interrupts a thread with SIGUSR1 (no restart) a few times.
void pester(pthread_t target, int times) {
  // The signals come 60 ms apart, so five of them span about 300 ms, well inside both waits the
  // test uses.
  for (int i = 0; i < times; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    pthread_kill(target, SIGUSR1);
  }
}

TEST(TcpClient, WaitsInterruptedBySignalsGoOnWaiting) {
  struct sigaction sa{};
  // The `sa_flags` field stays zero, so no flag is set.
  sa.sa_handler = on_signal;  // no SA_RESTART: poll returns EINTR
  sigaction(SIGUSR1, &sa, nullptr);

  // Data is awaited far longer than the signals last; silence outlasts them.
  struct Case {
    bool data_comes;
    int wait_ms;
    int want;
  } cases[] = {{true, 30000, 1}, {false, 1200, 0}};
  for (auto c : cases) {
    Listener l;
    TcpClient client;
    ASSERT_TRUE(client.Connect("127.0.0.1", l.port, 2000));
    int server = l.Accept();
    // The promise hands over the waiting thread's id, so `pester` signals the thread actually
    // blocked in `WaitForData` and not the test's own thread.
    std::promise<pthread_t> who;
    auto waited = std::async(std::launch::async, [&] {
      who.set_value(pthread_self());
      return client.WaitForData(c.wait_ms);
    });
    pester(who.get_future().get(), 5);  // about 300 ms of signals
    if (c.data_comes) ::send(server, "x", 1, MSG_NOSIGNAL);
    EXPECT_EQ(waited.get(), c.want) << (c.data_comes ? "data after the signals" : "silence");
    ::close(server);
  }
  signal(SIGUSR1, SIG_DFL);
}

TEST(TcpClient, ConnectFailuresAndAClosedPeer) {
  Listener l;
  std::string free_port;
  {
    Listener gone;  // a port nobody listens on once it is closed
    free_port = gone.port;
  }
  struct Case {
    const char* host;
    std::string port;
    int err;
  } cases[] = {
      {"127.0.0.1", free_port, ECONNREFUSED},
      {"not-an-address", l.port, EINVAL},  // resolution is the caller's: dotted texts only
      {"127.0.0.1", "0", EINVAL},
      {"127.0.0.1", "70000", EINVAL},
      {"127.0.0.1", "80x", EINVAL},
  };
  for (auto& c : cases) {
    TcpClient client;
    // Clearing `errno` first keeps a value left over from an earlier case from satisfying the
    // check.
    errno = 0;
    EXPECT_FALSE(client.Connect(c.host, c.port, 1000)) << c.host << ":" << c.port;
    EXPECT_EQ(errno, c.err) << c.host << ":" << c.port;
    EXPECT_FALSE(client.Connected());
  }

  TcpClient client;
  ASSERT_TRUE(client.Connect("127.0.0.1", l.port, 1000));
  int server = l.Accept();
  ::send(server, "ab", 2, MSG_NOSIGNAL);
  ::close(server);
  char buf[8];
  ASSERT_EQ(client.WaitForData(1000), 1);
  EXPECT_EQ(client.Receive(buf, sizeof buf), 2);
  ASSERT_EQ(client.WaitForData(1000), 1) << "a close is readable";
  EXPECT_EQ(client.Receive(buf, sizeof buf), 0) << "and reads as 0 bytes";
  client.Close();
  // After `Close`, both waiting and sending fail with -1 instead of touching a closed descriptor.
  EXPECT_EQ(client.WaitForData(10), -1);
  EXPECT_EQ(client.Send("x", 1, 10), -1);
}

TEST(TcpClient, ReadsAheadAndServesLaterReceivesFromWhatItRead) {
  Listener l;
  TcpClient client;
  ASSERT_TRUE(client.Connect("127.0.0.1", l.port, 1000));
  int server = l.Accept();
  const std::string sent = "status, size and a record";
  ASSERT_EQ(::send(server, sent.data(), sent.size(), MSG_NOSIGNAL), static_cast<ssize_t>(sent.size()));
  std::string got;
  char buf[8];
  ASSERT_EQ(client.WaitForData(1000), 1);
  // Receives of 1, 2, 3 ... bytes: the first read takes it all, the rest is served
  // from it, with the kernel's side already empty.
  for (size_t want = 1; got.size() < sent.size(); want = want % 7 + 1) {
    ASSERT_EQ(client.WaitForData(0), 1) << "bytes read ahead are ready at once";
    long n = client.Receive(buf, want);
    ASSERT_GT(n, 0);
    got.append(buf, static_cast<size_t>(n));
    if (got.size() == 1) {
      // The first receive asked for one byte but read all 25 sent bytes, so 24 remain buffered.
      EXPECT_EQ(client.Buffered(), sent.size() - 1);
    }
  }
  EXPECT_EQ(got, sent);
  EXPECT_EQ(client.Buffered(), 0u);
  EXPECT_EQ(client.WaitForData(50), 0) << "nothing more was sent";

  // Bytes read ahead and then the peer's close: the bytes first, then the close.
  ::send(server, "tail", 4, MSG_NOSIGNAL);
  ::close(server);
  ASSERT_EQ(client.WaitForData(1000), 1);
  ASSERT_EQ(client.Receive(buf, 2), 2);
  // Only two bytes of "tail" remain buffered. Asking for six returns those two without waiting for
  // more.
  EXPECT_EQ(client.Receive(buf + 2, 6), 2);
  EXPECT_EQ(std::string(buf, 4), "tail");
  ASSERT_EQ(client.WaitForData(1000), 1);
  // The close is reported only after every read-ahead byte has been handed out.
  EXPECT_EQ(client.Receive(buf, sizeof buf), 0);
}

TEST(TcpClient, BytesReadAheadNeverOutliveTheirConnection) {
  for (bool reconnect : {false, true}) {
    Listener l;
    TcpClient client;
    ASSERT_TRUE(client.Connect("127.0.0.1", l.port, 1000));
    int first = l.Accept();
    ::send(first, "old bytes", 9, MSG_NOSIGNAL);
    char buf[16];
    ASSERT_EQ(client.WaitForData(1000), 1);
    // Nine bytes arrived and three were taken, so six wait in the buffer.
    ASSERT_EQ(client.Receive(buf, 3), 3);
    ASSERT_EQ(client.Buffered(), 6u);
    if (!reconnect) {
      client.Close();
      // `Close` drops the read-ahead bytes, so a later receive fails with -1 instead of returning
      // data from the closed connection.
      EXPECT_EQ(client.Buffered(), 0u);
      EXPECT_EQ(client.WaitForData(10), -1);
      EXPECT_EQ(client.Receive(buf, sizeof buf), -1);
      ::close(first);
      continue;
    }
    ASSERT_TRUE(client.Connect("127.0.0.1", l.port, 1000));
    int second = l.Accept();
    // Connecting again discards the six bytes left from the first connection before any new data
    // arrives.
    EXPECT_EQ(client.Buffered(), 0u);
    EXPECT_EQ(client.WaitForData(50), 0) << "the old connection's bytes are not ready on the new one";
    ::send(second, "new", 3, MSG_NOSIGNAL);
    ASSERT_EQ(client.WaitForData(1000), 1);
    ASSERT_EQ(client.Receive(buf, sizeof buf), 3);
    EXPECT_EQ(std::string(buf, 3), "new");
    ::close(first);
    ::close(second);
  }
}

TEST(TcpClient, ResolvesDottedTextsAndLocalNames) {
  EXPECT_EQ(resolve_ipv4("127.0.0.1"), std::vector<std::string>{"127.0.0.1"});
  std::vector<std::string> local = resolve_ipv4("localhost");
  ASSERT_FALSE(local.empty());
  // `rfind` with position 0 checks only for a prefix, so any loopback address in 127.x passes.
  EXPECT_EQ(local[0].rfind("127.", 0), 0u);
  EXPECT_TRUE(resolve_ipv4("").empty());
}

}  // namespace
}  // namespace brisko
