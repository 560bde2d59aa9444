/*
 * Starts, describes and stops the backup server. Start checks the time-outs, opens the log, starts
 * the ticker that reports held-back log counts, opens and prepares the index and content files,
 * opens the login index and sets up durability, and only then listens, so no connection arrives
 * before the shared state is ready. Each accepted connection becomes one Session served by
 * BackupOps. Stop and the destructor undo this, with the last sync and checkpoint left to the
 * durability object's reset.
 */
#include "server/server.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "platform/errors.h"
#include "server/backup_ops.h"
#include "server/kept_files.h"
#include "server/mail_limits.h"

namespace brisko::server {

namespace {

// How long a confirmed version may wait in the kernel's cache for its sync.
constexpr int DURABILITY_INTERVAL_MS = 1000;
// How often the log's bounds are asked for the counts of lines held back whose
// period has passed.
constexpr std::chrono::milliseconds HELD_LINES_INTERVAL{1000};

// Milliseconds as seconds: "30 s", "1.5 s".
std::string seconds_text(int ms) {
  // Whole seconds first; a nonzero remainder becomes three zero-padded digits with trailing zeros
  // trimmed: 1500 gives "1", then "1.500", then "1.5 s", while 30000 gives "30 s".
  std::string s = std::to_string(ms / 1000);
  if (int part = ms % 1000) {
    char digits[8];
    std::snprintf(digits, sizeof digits, ".%03d", part);
    s += digits;
    while (s.back() == '0') s.pop_back();
  }
  return s + " s";
}

}  // namespace

bool BackupServer::Start() {
  const ServerOptions& o = shared_.options;
  // Checked before anything is opened, so this failure leaves nothing open.
  if (o.idle_timeout_ms < 1 || o.wait_interval_ms < 1 || o.login_timeout_ms < 1 || o.request_timeout_ms < 1) {
    error_ = "the time-outs and the wait interval must be positive";
    return false;
  }
  if (!shared_.log.Open(&error_)) return false;
  try {
    // The ticker calls TellHeldDue every HELD_LINES_INTERVAL; a std::system_error from creating it
    // becomes a failed start instead of escaping.
    held_lines_ = std::make_unique<Ticker>(HELD_LINES_INTERVAL, [this] { shared_.TellHeldDue(); });
  } catch (const std::system_error&) {
    error_ = "no thread to write the log's held-back counts";
    return false;
  }
  if (!store_.Open(o.data_dir)) {
    error_ = "index: " + store_.Error();
    return false;
  }
  std::vector<std::string> report;
  // The report is logged as errors whether or not Prepare succeeded; only then does a failure end
  // the start.
  bool prepared = shared_.files.Prepare(store_, &error_, &report);
  for (const auto& line : report) shared_.Log(LogLevel::Error, line);
  if (!prepared) return false;
  // Mail a relay took away while the server was down leaves the quota now.
  if (!count_all_kept_files(store_, o.data_dir, &error_)) return false;
  if (!shared_.logins.Open(o.data_dir, false)) {
    error_ = "index: " + shared_.logins.Error();
    return false;
  }
  shared_.logins.SetBusyTimeout(LOGIN_INDEX_BUSY_TIMEOUT_MS);
  // Published through shared_ so that Session::Retire can defer removals until a sync; it must
  // exist before the listener starts.
  durability_ = std::make_unique<Durability>(o.data_dir, [this] { store_.Checkpoint(); }, DURABILITY_INTERVAL_MS);
  shared_.durability = durability_.get();
  // Refusals go through the limiter, so a flood of refused peers cannot fill the log.
  listener_.SetLimits(o.max_connections, o.max_per_address, o.max_pending_logins, [this](const std::string& peer, const char* why) {
    shared_.Log(LogLevel::Warning, peer + " refused: " + why, true);
  });
  if (!listener_.Listen(o.host, o.port)) {
    error_ = "listen on " + o.host + ":" + std::to_string(o.port) + ": " + errno_text_of(errno);
    return false;
  }
  listener_.Start([this](TcpConnection& conn) {
    Session session(conn, shared_, extra_, [](Session& s) { return std::make_unique<BackupOps>(s); });
    session.Run();
  });
  return true;
}

std::string BackupServer::Describe() const {
  const ServerOptions& o = shared_.options;
  // A limit of zero is read as no cap.
  auto cap = [](size_t n) { return n == 0 ? std::string("no cap") : std::to_string(n); };
  return "listening on " + Host() + ":" + std::to_string(Port()) + "; data in " + o.data_dir + "; log to " +
         shared_.log.Describe() + "; connections: " + cap(o.max_connections) + " at once, " +
         cap(o.max_per_address) + " per address, " + cap(o.max_pending_logins) +
         " not logged in; definitions per account: " + cap(o.max_definitions) + "; login time-out " +
         seconds_text(o.login_timeout_ms) + ", request time-out " + seconds_text(o.request_timeout_ms) +
         " (then bodies at " + std::to_string(BODY_MIN_BYTES_PER_SECOND) + " bytes a second at least), idle time-out " +
         seconds_text(o.idle_timeout_ms) + ", still-working status every " + seconds_text(o.wait_interval_ms) +
         "; quotas count versions, configuration copies and mail (" + std::to_string(MAIL_MAX_COUNT) +
         " messages of " + std::to_string(MAIL_MAX_BYTES >> 20) + " MiB at most)";
}

BackupServer::~BackupServer() {
  Stop();
  // Cleared before the reset, so shared_ never points at a destroyed Durability.
  shared_.durability = nullptr;
  durability_.reset();  // the last sync and checkpoint
}

void BackupServer::Stop() {
  listener_.Stop();
  // Pending syncs are flushed and the ticker stopped before TellAllHeld, which writes every count
  // still held.
  if (durability_) durability_->FlushNow();
  if (held_lines_) held_lines_->Stop();
  shared_.TellAllHeld();
}

DeltaMessageRoute BackupServer::RouteDeltaMessages() {
  // The bool is ignored; each text is a warning, limited under the key "delta library".
  return DeltaMessageRoute(
      [this](bool, const std::string& text) { shared_.LogLimited(LogLevel::Warning, "delta library", text); });
}

}  // namespace brisko::server
