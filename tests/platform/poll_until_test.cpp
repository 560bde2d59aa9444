// The bounded readiness wait of the TCP client and server: what counts as ready,
// a time-out, a descriptor that is not open, and signals during the wait.
#include "platform/poll_until.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/file_io.h"

namespace brisko {
namespace {

struct Pipe {
  FdGuard read_end;
  FdGuard write_end;
  Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    read_end.Reset(fds[0]);
    write_end.Reset(fds[1]);
  }
  void Put() { ASSERT_EQ(::write(write_end.get(), "x", 1), 1); }
};

TEST(PollUntil, ReadyTimedOutOrNotOpen) {
  enum class Setup { Empty, Data, WriterClosed, ReaderClosed };
  struct Case {
    const char* what;
    Setup setup;
    short events;
    int timeout_ms;
    int want;
  };
  const Case cases[] = {
      {"nothing to read", Setup::Empty, POLLIN, 20, 0},
      // A negative time is one look, never a wait without end.
      {"nothing to read, negative time", Setup::Empty, POLLIN, -1, 0},
      {"a byte to read", Setup::Data, POLLIN, 0, 1},
      {"room to write", Setup::Empty, POLLOUT, 0, 1},
      // The peer's close is for the read to find.
      {"writer gone", Setup::WriterClosed, POLLIN, 1000, 1},
      {"descriptor not open", Setup::ReaderClosed, POLLIN, 1000, -1},
  };
  for (const Case& c : cases) {
    Pipe p;
    if (c.setup == Setup::Data) p.Put();
    if (c.setup == Setup::WriterClosed) p.write_end.Reset();
    int fd = c.events == POLLOUT ? p.write_end.get() : p.read_end.get();
    if (c.setup == Setup::ReaderClosed) p.read_end.Reset();  // fd keeps the closed number
    errno = 0;
    EXPECT_EQ(poll_until(fd, c.events, c.timeout_ms), c.want) << c.what;
    if (c.want < 0) {
      EXPECT_EQ(errno, EBADF) << c.what;
    }
  }
}

void on_signal(int) {}

// Keeps interrupting the calling thread with SIGUSR1 (handled, so the process goes
// on) until it is destroyed.
class SignalRain {
 public:
  SignalRain() : target_(::pthread_self()) {
    struct sigaction sa {};
    sa.sa_handler = on_signal;  // no SA_RESTART: poll returns EINTR
    ::sigaction(SIGUSR1, &sa, &old_);
    thread_ = std::thread([this] {
      while (!stop_) {
        ::pthread_kill(target_, SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  ~SignalRain() {
    stop_ = true;
    thread_.join();
    ::sigaction(SIGUSR1, &old_, nullptr);
  }

 private:
  pthread_t target_;
  struct sigaction old_ {};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(PollUntil, SignalsDuringTheWaitAreNoError) {
  {
    Pipe p;
    SignalRain rain;
    // Interrupted many times, the wait still ends as a time-out.
    EXPECT_EQ(poll_until(p.read_end.get(), POLLIN, 100), 0);
  }
  Pipe p;
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    p.Put();
  });
  {
    SignalRain rain;
    // ... and still sees data that comes after the signals.
    EXPECT_EQ(poll_until(p.read_end.get(), POLLIN, 60000), 1);
  }
  writer.join();
}

}  // namespace
}  // namespace brisko
