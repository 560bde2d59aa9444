#pragma once
// One client connection of the backup server: the login (first status, challenge,
// answer, quota record) and then the session's framed requests under the session
// key, until the logout, a broken format, a dropped peer or the idle time-out.
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "core/keystore.h"
#include "platform/tcp_server.h"
#include "protocol/wire.h"
#include "server/store.h"

namespace brisko::server {

// The status a refused login answer gets (anything but 1 refuses).
constexpr uint8_t REPLY_AUTH_REFUSED = 2;
// The status of a request the server could not carry out.
constexpr uint8_t REPLY_SERVER_ERROR = 2;

// How long a byte that deciphers to the bare keep-alive may be followed by more
// data and still count as the first byte of the awaited field (see
// SessionChannel::RecvFieldSkippingKeepAlives).
constexpr int BARE_KEEPALIVE_GRACE_MS = 20;

struct ServerOptions {
  std::string data_dir;
  std::string host = "127.0.0.1";
  int port = 0;
  int idle_timeout_ms = 600 * 1000;  // silence that closes a connection
  int wait_interval_ms = 10 * 1000;  // period of the "still working" status
  // Where the server's own log lines go; standard error when empty.
  std::function<void(const std::string&)> log;
};

// The server's end of one connection: every receive waits at most the idle
// time-out; every field sent or received after the login is one PC1 call with the
// session key. It is also the channel the file transfers of protocol/wire.h use.
class SessionChannel : public WireChannel {
 public:
  SessionChannel(TcpConnection& conn, int idle_timeout_ms) : conn_(conn), idle_ms_(idle_timeout_ms) {}

  void SetKey(KeyContext* key) { key_ = key; }
  KeyContext* Key() const { return key_; }
  // Why the last failed call failed ("timed out", "closed by the client", ...).
  const std::string& Failure() const { return failure_; }
  TcpConnection& Connection() { return conn_; }

  bool Send(const uint8_t* data, size_t len) override;
  bool Recv(uint8_t* data, size_t len, WireWait wait) override;

  // Raw bytes, not enciphered (the login's own messages).
  bool RecvRaw(uint8_t* data, size_t len);
  bool SendRaw(const uint8_t* data, size_t len);

  // One enciphered field each.
  bool SendField(const uint8_t* data, size_t len);
  bool SendStatus(uint8_t status);
  bool SendU32(uint32_t value);
  bool SendU64(uint64_t value);
  bool RecvField(uint8_t* data, size_t len);

  // A field the client sends after local work during which it may send bare
  // keep-alives (the byte 4 enciphered alone). A leading byte that deciphers alone
  // to 4 is skipped when nothing follows it within BARE_KEEPALIVE_GRACE_MS; when
  // more data follows at once it is the field's first byte, since a field's bytes
  // leave the client in one send. A keep-alive sent right before the field, within
  // that grace, is therefore taken for the field's start. len must be at least 2.
  // skipped, when given, receives the number of keep-alives skipped.
  bool RecvFieldSkippingKeepAlives(uint8_t* data, size_t len, int* skipped = nullptr);

 private:
  bool Fail(const std::string& why);

  TcpConnection& conn_;
  int idle_ms_;
  KeyContext* key_ = nullptr;
  std::string failure_;
};

class Session;
// A request handler: payload is the frame's bytes after the command. false ends
// the connection (the handler has said why through Session::Note).
using CommandHandler = std::function<bool(Session&, const uint8_t* payload, size_t len)>;
using CommandTable = std::map<uint8_t, CommandHandler>;

class Session {
 public:
  Session(TcpConnection& conn, Store& store, const ServerOptions& options, const CommandTable& extra);

  // Serves the connection to its end.
  void Run();

  SessionChannel& Channel() { return ch_; }
  Store& Index() { return store_; }
  const Account& User() const { return account_; }
  const ServerOptions& Options() const { return options_; }

  // Runs work on a thread of its own and, while it runs, sends the status 4 ("still
  // working") every wait interval. false when such a send failed (work has still
  // run to its end).
  bool RunWaiting(const std::function<void()>& work);

  // A line in the server's log, naming the peer and the account.
  void Note(const std::string& text);

 private:
  bool Login();
  void ServeRequests();
  bool RecvFrameLength(uint32_t* total);
  bool Dispatch(uint8_t command, const uint8_t* payload, size_t len, bool* logout);
  bool ActivateDefinition(size_t len);
  bool KeepUploadedKey(const uint8_t* payload, size_t len);

  TcpConnection& conn_;
  Store& store_;
  const ServerOptions& options_;
  const CommandTable& extra_;
  SessionChannel ch_;
  Account account_;
  bool logged_in_ = false;
  KeyContext login_key_;
  KeyContext session_key_;
  uint8_t frame_[FRAME_MAX];
};

}  // namespace brisko::server
