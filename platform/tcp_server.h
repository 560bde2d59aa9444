#pragma once
// A small TCP listener over POSIX sockets: bind an IPv4 host and port (0 picks a
// free one), accept in a thread of its own and serve every connection on a thread
// of its own, up to a cap overall and per peer address, and a smaller one for the
// connections whose handler has not yet marked them logged in: when that cap (or
// the overall one) is reached, the oldest not-logged-in connection of the address
// holding most of them (one that has sent nothing first) is dropped to make room,
// so a flood of silent connections never keeps out a logged-in session or a new
// login from elsewhere. A connection holds its place in every cap until its thread
// has ended (a dropped one too), so the threads alive never pass the caps. Every
// descriptor is close-on-exec and no send raises SIGPIPE.
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace brisko {

// One accepted connection. Reads and writes wait at most the time given; the
// listener's Stop wakes every wait at once (the peer then looks closed).
class TcpConnection {
 public:
  explicit TcpConnection(int fd, std::string peer = {}, std::string address = {})
      : fd_(fd), peer_(std::move(peer)), address_(std::move(address)) {}
  ~TcpConnection();
  TcpConnection(const TcpConnection&) = delete;
  TcpConnection& operator=(const TcpConnection&) = delete;

  int Fd() const { return fd_; }
  // "address:port" of the peer, and its address alone.
  const std::string& Peer() const { return peer_; }
  const std::string& Address() const { return address_; }

  // 1 readable (data or the peer's close), 0 nothing within timeout_ms, -1 error.
  // A wait interrupted by a signal goes on for the time left.
  int WaitReadable(int timeout_ms);
  // What is there now, at most len bytes: > 0 bytes, 0 the peer closed, -1 error.
  ssize_t ReceiveSome(void* data, size_t len);
  // The same without waiting: -1 with errno EAGAIN when nothing is there yet.
  ssize_t ReceiveNow(void* data, size_t len);
  // Bytes waiting to be read right now (0 when none or on an error).
  size_t Pending();
  // The peer has closed its side or the connection has failed (or was shut down):
  // nobody reads an answer sent now. Does not wait.
  bool PeerGone();

  enum class Io { Ok, TimedOut, Closed, Failed };
  // Exactly len bytes; each wait for more data may take up to timeout_ms.
  Io ReadExact(void* data, size_t len, int timeout_ms);
  // All len bytes; a peer that takes nothing for timeout_ms is given up.
  Io WriteAll(const void* data, size_t len, int timeout_ms);

  // The handler vouches for the connection (the backup server: its login
  // succeeded), so it is never dropped to make room. false when it was dropped
  // already.
  bool MarkLoggedIn();
  bool LoggedIn() const { return standing_ == Standing::LoggedIn; }
  // The listener's: shuts a connection not logged in down, for good; false when it
  // is logged in or dropped already.
  bool DropIfNotLoggedIn();
  bool Dropped() const { return standing_ == Standing::Dropped; }
  // The listener's: nothing waits to be read on it now (it may be read already).
  bool SentNothing();

  // Ends both directions: a blocked wait returns, the peer sees the close.
  void Shutdown();
  // Closes the descriptor (once; later calls and Shutdown do nothing).
  void Close();

 private:
  enum class Standing { New, LoggedIn, Dropped };
  std::mutex m_;  // Close against a Shutdown from the listener's Stop
  std::atomic<Standing> standing_{Standing::New};
  int fd_;
  std::string peer_;
  std::string address_;
};

class TcpServer {
 public:
  using Handler = std::function<void(TcpConnection&)>;
  // Told of a connection closed at once because a cap was reached, or dropped to
  // make room (peer, reason), on the accepting thread, before the close; nothing
  // else is accepted meanwhile.
  using Refused = std::function<void(const std::string&, const char*)>;

  TcpServer() = default;
  ~TcpServer() { Stop(); }
  TcpServer(const TcpServer&) = delete;
  TcpServer& operator=(const TcpServer&) = delete;

  // Binds and listens; false with errno set (a host that is not a dotted IPv4
  // address gives EINVAL).
  bool Listen(const std::string& host, int port);
  const std::string& Host() const { return host_; }
  int Port() const { return port_; }

  // The listen queue Listen asks for: the system's maximum.
  static int Backlog();

  // Connections served at once: overall, from one address, and not logged in; 0 is
  // no cap. A connection over the address's cap, or over the overall cap when all
  // are logged in, is closed as soon as it is accepted. One that needs room waits,
  // accepting nothing else, until the connection dropped for it has ended (at most
  // ROOM_WAIT_MS, then it is closed). Only before Start.
  void SetLimits(size_t max_total, size_t max_per_address, size_t max_not_logged_in, Refused refused = {});

  // Starts accepting; each connection runs handler on its own thread and is closed
  // when the handler returns.
  void Start(Handler handler);

  // Stops accepting, shuts every open connection down and waits for their threads.
  void Stop();

  // Connections being served now (a dropped one until its thread has ended).
  size_t ActiveConnections();

  // How long a new connection waits for the one dropped to make room to end.
  static constexpr int ROOM_WAIT_MS = 2000;

 private:
  struct Conn {
    std::unique_ptr<TcpConnection> conn;
    std::thread thread;
    bool done = false;  // under m_: its handler has returned and the socket is closed
  };
  void AcceptLoop();
  void Reap(bool all);
  // Under lock (of m_): why a new connection from address may not be served;
  // null when it may, once any connection dropped to make room for it has ended.
  const char* Admit(const std::string& address, std::unique_lock<std::mutex>& lock);
  // Under m_: the connection to drop to make room, of the address with most in
  // waiting_of; null when none may go.
  TcpConnection* OldestOfBusiest(const std::map<std::string, size_t>& waiting_of);
  // Under m_: a thread of its own serves the accepted connection.
  void Serve(int fd, const std::string& peer, const std::string& address);

  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  std::string host_;
  int port_ = 0;
  Handler handler_;
  Refused refused_;
  size_t max_total_ = 0;
  size_t max_per_address_ = 0;
  size_t max_not_logged_in_ = 0;
  std::thread accept_thread_;
  std::mutex m_;
  std::condition_variable ended_;  // a connection's handler has returned, or Stop
  std::list<std::unique_ptr<Conn>> conns_;
  bool stopping_ = false;
};

}  // namespace brisko
