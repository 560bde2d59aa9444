#pragma once
// A small TCP client over POSIX sockets: the connection to the backup server.
// IPv4 only, every descriptor close-on-exec, no SIGPIPE on a dropped peer.
// Receives read ahead: one recv takes whatever the kernel holds (up to
// READ_AHEAD_BYTES) and later receives are served from it, so a reply of many small
// fields costs one wait and one recv instead of one of each per field.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace brisko {

constexpr size_t READ_AHEAD_BYTES = 64 * 1024;

class TcpClient {
 public:
  TcpClient() = default;
  ~TcpClient() { Close(); }
  TcpClient(const TcpClient&) = delete;
  TcpClient& operator=(const TcpClient&) = delete;

  // Closes the connection; bytes read ahead from it are dropped.
  void Close();
  bool Connected() const { return fd_.load() >= 0; }

  // Connects to a dotted IPv4 address and a port given as text, waiting at most
  // timeout_ms. Closes any previous connection first. false with errno set.
  bool Connect(const std::string& host, const std::string& port, int timeout_ms);

  // Waits until data (or the peer's close) can be read: 1 ready, 0 time-out, -1 error.
  // Bytes already read ahead are ready at once. A wait interrupted by a signal goes
  // on for the time left.
  int WaitForData(int timeout_ms);

  // Sends what the socket accepts now, waiting at most timeout_ms for room: the
  // bytes accepted (> 0), 0 when no room came in time, -1 on an error.
  long Send(const void* data, size_t len, int timeout_ms);

  // Receives what is available, at most len bytes: > 0 bytes, 0 when the peer
  // closed the connection, -1 on an error (EAGAIN when nothing was there). Bytes
  // read ahead come first; only when there are none is the socket read.
  // One thread receives; Send and Close may come from others.
  long Receive(void* data, size_t len);

  // Bytes read ahead and not yet received.
  size_t Buffered();

 private:
  // Drops what was read ahead from a connection closed since.
  void DropStale();

  std::atomic<int> fd_{-1};
  // Bumped by every Close: read-ahead bytes of an older connection are never served.
  std::atomic<uint64_t> epoch_{0};
  // The receiving thread's own.
  std::unique_ptr<uint8_t[]> ahead_;
  size_t ahead_begin_ = 0;
  size_t ahead_end_ = 0;
  uint64_t ahead_epoch_ = 0;
};

// Resolves a host name to its IPv4 addresses in dotted form, in the resolver's
// order. An empty list when it cannot be resolved.
std::vector<std::string> resolve_ipv4(const std::string& host);

}  // namespace brisko
