#pragma once
// A small TCP client over POSIX sockets: the connection to the backup server.
// IPv4 only, every descriptor close-on-exec, no SIGPIPE on a dropped peer.
#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

namespace brisko {

class TcpClient {
 public:
  TcpClient() = default;
  ~TcpClient() { Close(); }
  TcpClient(const TcpClient&) = delete;
  TcpClient& operator=(const TcpClient&) = delete;

  void Close();
  bool Connected() const { return fd_.load() >= 0; }

  // Connects to a dotted IPv4 address and a port given as text, waiting at most
  // timeout_ms. Closes any previous connection first. false with errno set.
  bool Connect(const std::string& host, const std::string& port, int timeout_ms);

  // Waits until data (or the peer's close) can be read: 1 ready, 0 time-out, -1 error.
  // A wait interrupted by a signal goes on for the time left.
  int WaitForData(int timeout_ms);

  // Sends what the socket accepts now, waiting at most timeout_ms for room: the
  // bytes accepted (> 0), 0 when no room came in time, -1 on an error.
  long Send(const void* data, size_t len, int timeout_ms);

  // Receives what is available, at most len bytes: > 0 bytes, 0 when the peer
  // closed the connection, -1 on an error.
  long Receive(void* data, size_t len);

 private:
  std::atomic<int> fd_{-1};
};

// Resolves a host name to its IPv4 addresses in dotted form, in the resolver's
// order. An empty list when it cannot be resolved.
std::vector<std::string> resolve_ipv4(const std::string& host);

}  // namespace brisko
