#pragma once
// One client connection of the backup server: the login (first status, challenge,
// answer, quota record) and then the session's framed requests under the session
// key, until the logout, a broken format, a dropped peer or the idle time-out.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "codec/keystore_format.h"
#include "codec/wire.h"
#include "platform/tcp_server.h"
#include "server/content_files.h"
#include "server/durability.h"
#include "server/log_limiter.h"
#include "server/log_writer.h"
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

// A body a client sends must come at least this fast, once the request time-out has
// passed from its start: each byte received earns its share of a second.
constexpr uint32_t BODY_MIN_BYTES_PER_SECOND = 1024;

// Lines of the log a flood of bad clients could multiply: at most this many a minute.
constexpr int LIMITED_LOG_LINES_PER_MINUTE = 20;
// After the login, what one account's sessions write: at most this many lines a
// minute of each kind, and this many in all.
constexpr int ACCOUNT_LOG_LINES_PER_KIND = 60;
constexpr int ACCOUNT_LOG_LINES_PER_MINUTE = 240;

struct ServerOptions {
  std::string data_dir;
  std::string host = "127.0.0.1";
  int port = 0;
  int idle_timeout_ms = 600 * 1000;   // silence that closes a connection
  int wait_interval_ms = 10 * 1000;   // period of the "still working" status
  int login_timeout_ms = 30 * 1000;   // from the accept to the end of the login
  int request_timeout_ms = 30 * 1000;  // a request frame from its first byte; a body's start
  size_t max_connections = 1000;      // served at once; 0 is no cap
  // Served at once from one address; 0 is no cap. Room for an office of a few
  // hundred clients behind one router, while one address holds at most half.
  size_t max_per_address = 500;
  // Not logged in yet, served at once; when full, the oldest of the address with
  // most of them is dropped. 0 is no cap (and nothing is dropped).
  size_t max_pending_logins = 200;
  size_t max_definitions = 100;       // per account; 0 is no cap
  // How long a session's call on the index waits for a lock another connection or
  // process holds before it fails.
  int index_busy_timeout_ms = INDEX_BUSY_TIMEOUT_MS;
  // Where the server's own log lines go: log_file when set (a new file past
  // log_max_bytes, log_keep old ones kept), else log, else standard error.
  std::function<void(const std::string&)> log;
  std::string log_file;
  uint64_t log_max_bytes = 10u << 20;
  int log_keep = 5;
};

// What every connection of one server shares.
struct ServerShared {
  explicit ServerShared(ServerOptions o)
      : options(std::move(o)),
        files(options.data_dir),
        log(options.log, options.log_file, options.log_max_bytes, options.log_keep),
        limiter(LIMITED_LOG_LINES_PER_MINUTE, std::chrono::minutes(1)),
        account_kinds(ACCOUNT_LOG_LINES_PER_KIND, std::chrono::minutes(1)),
        accounts(ACCOUNT_LOG_LINES_PER_MINUTE, std::chrono::minutes(1)) {}
  // A line in the server's log; limited ones go through the limiter.
  void Log(LogLevel level, const std::string& line, bool limited = false);
  // A line of a kind of its own (key) through the limiter.
  void LogLimited(LogLevel level, const std::string& key, const std::string& line);
  // A line about what a logged-in account does, within that account's bounds.
  void LogForAccount(LogLevel level, const std::string& account, const std::string& text, const std::string& line,
                     LogLimiter::Clock::time_point now = LogLimiter::Clock::now());
  // Writes the counts of lines held back that no later line has told: the
  // account's (its session has ended; once in a period, so that a flood of short
  // sessions cannot multiply them), the ones whose period has passed, or all of
  // them (the server stops). Each is told with the last line it held back.
  void TellHeldOfAccount(const std::string& account);
  void TellHeldDue(LogLimiter::Clock::time_point now = LogLimiter::Clock::now());
  void TellAllHeld();

  ServerOptions options;
  ContentFiles files;
  LogWriter log;
  LogLimiter limiter;        // lines before the login, every connection together
  LogLimiter account_kinds;  // after it: per account and kind of line
  LogLimiter accounts;       // after it: per account
  // Set while a server runs: told of every stored version.
  Durability* durability = nullptr;
  // The index as logins read it: one handle for every connection, opened by the
  // server, so a flood of logins opens nothing and waits on nothing long.
  Store logins;

 private:
  // What an account's bound for a kind held back passes its bound for all its
  // lines, as a line would.
  void TellKinds(const std::vector<LogLimiter::Held>& kinds, LogLimiter::Clock::time_point now);
  void Tell(const std::vector<LogLimiter::Held>& held);
};

// The server's end of one connection: every receive waits at most the idle
// time-out; every field sent or received after the login is one PC1 call with the
// session key. It is also the channel the file transfers of codec/wire.h use.
class SessionChannel : public WireChannel {
 public:
  using Clock = std::chrono::steady_clock;

  SessionChannel(TcpConnection& conn, int idle_timeout_ms) : conn_(conn), idle_ms_(idle_timeout_ms) {}

  // Until it is lifted, no receive or send goes on past the deadline, however the
  // peer paces its bytes (the login's, a request frame's); `what` is the failure.
  void SetDeadline(std::optional<Clock::time_point> deadline, const char* what = "deadline passed") {
    deadline_ = deadline;
    deadline_what_ = what;
  }
  // While a body comes in: after a start of grace_ms, the bytes received must keep
  // up with min_bytes_per_second, however they are paced.
  void BeginBody(int grace_ms, uint32_t min_bytes_per_second);
  void EndBody() { pace_.reset(); }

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
  // The nearest of the deadline and the body's pace, and what passing it means.
  std::optional<Clock::time_point> Due(const char** what = nullptr) const;
  // The wait allowed now: the idle time-out, or less before Due(); 0 when it has
  // passed.
  int WaitMs() const;

  struct Pace {
    Clock::time_point start;
    int grace_ms;
    uint32_t min_bytes_per_second;
    uint64_t bytes = 0;
  };

  TcpConnection& conn_;
  int idle_ms_;
  std::optional<Clock::time_point> deadline_;
  const char* deadline_what_ = "deadline passed";
  std::optional<Pace> pace_;
  KeyContext* key_ = nullptr;
  std::string failure_;
};

// A body coming in on the session's channel, held to the body pace while it lives.
class IncomingBody {
 public:
  IncomingBody(SessionChannel& ch, const ServerOptions& o) : ch_(ch) {
    ch_.BeginBody(o.request_timeout_ms, BODY_MIN_BYTES_PER_SECOND);
  }
  ~IncomingBody() { ch_.EndBody(); }
  IncomingBody(const IncomingBody&) = delete;
  IncomingBody& operator=(const IncomingBody&) = delete;

 private:
  SessionChannel& ch_;
};

class Session;
// A request handler: payload is the frame's bytes after the command. false ends
// the connection (the handler has said why through Session::Note).
using CommandHandler = std::function<bool(Session&, const uint8_t* payload, size_t len)>;
using CommandTable = std::map<uint8_t, CommandHandler>;

// Requests a logged-in session serves with state kept from one to the next (the
// backup requests), made by the server for each session after its login.
class SessionOps {
 public:
  virtual ~SessionOps() = default;
  // Serves command when it is one of these requests (*handled set). false ends
  // the connection.
  virtual bool Serve(uint8_t command, const uint8_t* payload, size_t len, bool* handled) = 0;
};
using SessionOpsMaker = std::function<std::unique_ptr<SessionOps>(Session&)>;

class Session {
 public:
  Session(TcpConnection& conn, ServerShared& shared, const CommandTable& extra, SessionOpsMaker make_ops);
  ~Session();

  // Serves the connection to its end.
  void Run();

  SessionChannel& Channel() { return ch_; }
  Store& Index() { return store_; }
  const Account& User() const { return account_; }
  const ServerOptions& Options() const { return shared_.options; }
  ContentFiles& Files() { return shared_.files; }
  void Stored() {
    if (shared_.durability) shared_.durability->MarkDirty();
  }
  // Files the index stopped naming: removed once that is durable.
  void Retire(std::vector<std::string> paths);

  // Runs work on a thread of its own and, while it runs, sends the status 4 ("still
  // working") every wait interval. false when such a send failed (work has still
  // run to its end).
  bool RunWaiting(const std::function<void()>& work);

  // Work a request leaves for when the session moves on: it runs before the next
  // request of any command but `command` (keep-alives are no requests), or at the
  // logout; a connection that ends otherwise drops it. A later call replaces it.
  void Defer(uint8_t command, std::function<void()> work);

  // A line in the server's log, naming the peer and the account. Before the login
  // every line is rate-limited, after it within the account's bounds
  // (ServerShared::LogForAccount).
  void Note(const std::string& text);
  // The same for the lines a flood of bad clients could multiply (refused logins,
  // broken requests): a warning.
  void NoteLimited(const std::string& text);
  // A failure of the server's own (its index, its disk): an error.
  void Fault(const std::string& text);

 private:
  bool Login();
  void ServeRequests();
  bool RecvFrameLength(uint32_t* total);
  bool Dispatch(uint8_t command, const uint8_t* payload, size_t len, bool* logout);
  bool ActivateDefinition(size_t len);
  bool KeepUploadedKey(const uint8_t* payload, size_t len);

  std::string Line(const std::string& text) const;
  // The account as its log bounds know it ("group/number").
  std::string AccountKey() const;
  void Write(LogLevel level, const std::string& text);

  TcpConnection& conn_;
  ServerShared& shared_;
  const ServerOptions& options_;
  const CommandTable& extra_;
  SessionOpsMaker make_ops_;
  Store store_;  // this connection's own handle on the index, once logged in
  SessionChannel ch_;
  std::unique_ptr<SessionOps> ops_;
  Account account_;
  bool logged_in_ = false;
  KeyContext login_key_;
  KeyContext session_key_;
  uint8_t frame_[FRAME_MAX];
  uint8_t deferred_command_ = 0;
  std::function<void()> deferred_;
};

}  // namespace brisko::server
