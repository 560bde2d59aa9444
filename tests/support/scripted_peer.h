#pragma once
// Loopback peers for tests. A PeerConn is one end of a TCP connection on
// 127.0.0.1; a ScriptedPeer listens on port 0, accepts one connection and runs a
// script on it in its own thread; a PeerSession is the server's half of a client
// session on that connection (login, request frames, reply fields enciphered the way
// the client reads them), so a test can answer, stall or close at any step.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "codec/keystore_format.h"
#include "codec/wire.h"

namespace brisko::test {

using Bytes = std::vector<uint8_t>;

// One end of a loopback connection; owns its descriptor.
class PeerConn {
 public:
  explicit PeerConn(int fd = -1) : fd_(fd) {}
  ~PeerConn() { Close(); }
  PeerConn(const PeerConn&) = delete;
  PeerConn& operator=(const PeerConn&) = delete;
  PeerConn(PeerConn&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }

  bool Open() const { return fd_ >= 0; }
  // Exactly n bytes, or nothing when the other end closes or timeout_ms passes first.
  std::optional<Bytes> Read(size_t n, int timeout_ms = 5000);
  void Write(const Bytes& b) { Write(b.data(), b.size()); }
  void Write(const uint8_t* d, size_t n);
  // True when the other end closes within timeout_ms; bytes before the close are
  // kept in *before when given, else dropped.
  bool SeesClose(int timeout_ms = 5000, Bytes* before = nullptr);
  // Nothing arrives within timeout_ms.
  bool Silent(int timeout_ms);
  void Close();

 private:
  int fd_;
};

// Connects to 127.0.0.1:port; the result is not Open() when nobody answered.
PeerConn connect_loopback(int port);
// The same from another loopback address ("127.0.0.2" ...), as a client on another
// machine would.
PeerConn connect_loopback_from(const std::string& from, int port);

class ScriptedPeer {
 public:
  ScriptedPeer();
  ~ScriptedPeer();
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  int Port() const { return port_; }
  // Accepts the next connection (waiting at most 10 s) and runs script on it in a
  // thread of its own; the connection closes when the script returns.
  void Run(std::function<void(PeerConn&)> script);
  void Join();

 private:
  int lfd_ = -1;
  int port_ = 0;
  std::thread th_;
};

// A key context made from its 32-character key text.
KeyContext key_of_text(const char* text);
Bytes u32_bytes(uint32_t v);
Bytes u64_bytes(uint64_t v);

struct Frame {
  uint8_t command = 0;
  Bytes payload;
};

// The connection as the wire transfers see it (each step waits at most 5 s).
class PeerChannel : public WireChannel {
 public:
  explicit PeerChannel(PeerConn& c) : c_(c) {}
  bool Send(const uint8_t* d, size_t n) override;
  bool Recv(uint8_t* d, size_t n, WireWait wait) override;

 private:
  PeerConn& c_;
};

// The server's half of one session on a connection.
class PeerSession {
 public:
  // login_key_text is the account's login key as the client's key store holds it.
  explicit PeerSession(PeerConn& conn, const char* login_key_text);

  // Reads the login request and answers first_status; with 1 goes on through the
  // challenge, judges the answer, sends answer_status and, with 1, the quota record
  // and switches to the session key the client chose. False when the client broke off.
  bool ServeLogin(uint8_t first_status = REPLY_OK, uint8_t answer_status = REPLY_OK,
                  uint64_t quota_total = 5u << 20, uint64_t quota_used = 2u << 20);

  // The next request frame under the session key; nothing when the client closes,
  // stays silent for timeout_ms or announces an impossible length.
  std::optional<Frame> ReadFrame(int timeout_ms = 5000);
  // Reads frames until one with this command arrives (the others are kept in Seen).
  std::optional<Frame> ReadFrameFor(uint8_t command, int timeout_ms = 5000);

  // One reply field, enciphered by its own PC1 call.
  void SendField(Bytes field);
  // A reply: the status byte, then each field by itself.
  void Answer(uint8_t status, std::initializer_list<Bytes> fields = {});
  // File bodies under the session key, through the file's current position (the
  // file is neither opened nor closed). zlib_buffer_size is the peer's own and may
  // differ from the client's; max_socket_block must be the client's MAX_SOCKET_BLOCK.
  TransferResult SendEncrypted(FILE* in);
  TransferResult RecvEncrypted(FILE* out);
  TransferResult SendCompressed(FILE* in);
  TransferResult RecvCompressed(FILE* out);
  // The same from and into memory; nothing when the transfer failed.
  bool SendEncrypted(const Bytes& content);
  bool SendCompressed(const Bytes& content);
  std::optional<Bytes> RecvEncrypted();
  std::optional<Bytes> RecvCompressed();
  uint32_t zlib_buffer_size = 65536;
  uint32_t max_socket_block = 8192;

  // Sends nothing and waits until the client closes (true) or timeout_ms passes.
  bool Stall(int timeout_ms = 5000) { return conn_.SeesClose(timeout_ms); }
  void Close() { conn_.Close(); }

  PeerConn& Conn() { return conn_; }

  KeyContext login;
  KeyContext session;
  uint16_t group = 0;
  uint32_t number = 0;
  LoginAnswer answer{};
  bool answer_checks = false;  // the proof and the check field of the answer held
  std::vector<Frame> seen;     // every frame read, in order

 private:
  WireBuffers Buffers();
  PeerConn& conn_;
  Bytes msg_, cipher_, zin_, zout_;
};

}  // namespace brisko::test
