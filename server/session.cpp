#include "server/session.h"

#include <unistd.h>

#include <system_error>

#include <cstring>
#include <future>

#include "codec/twofish.h"
#include "platform/errors.h"
#include "platform/random.h"

namespace brisko::server {

namespace {

// Wire commands the session itself serves.
constexpr uint8_t CMD_LOGOUT = 2;
constexpr uint8_t CMD_KEEPALIVE = 4;
constexpr uint8_t CMD_ACTIVATE_DEFINITION = 5;
constexpr uint8_t CMD_KEY_UPLOAD = 80;
constexpr size_t KEY_TEXT_FIELD = 33;  // the access key text and its NUL

const char* io_text(TcpConnection::Io io) {
  switch (io) {
    case TcpConnection::Io::Ok: return "ok";
    case TcpConnection::Io::TimedOut: return "idle time-out";
    case TcpConnection::Io::Closed: return "closed by the client";
    case TcpConnection::Io::Failed: return "socket error";
  }
  return "?";
}

bool same16(const uint8_t* a, const uint8_t* b) {
  uint8_t diff = 0;
  for (int i = 0; i < 16; ++i) diff |= static_cast<uint8_t>(a[i] ^ b[i]);
  return diff == 0;
}

// A key context ready for both directions, from its 16 raw bytes.
bool make_key(KeyContext* ctx, const uint8_t raw[16]) {
  key_ctx_set_raw(ctx, raw);
  return !key_ctx_prepare(ctx, DIR_ENCRYPT);
}

// Lines of one kind differ in their numbers and in what follows a colon
// ("listing refused: ..."); a name in the text may still make kinds of its own,
// which the bound per account holds.
std::string log_line_kind(const std::string& text) {
  std::string kind;
  for (char c : text) {
    if (c == ':' || kind.size() >= 40) break;
    if (c < '0' || c > '9') kind += c;
  }
  return kind;
}

}  // namespace

// ---------------------------------------------------------------------------------

bool SessionChannel::Fail(const std::string& why) {
  failure_ = why;
  return false;
}

void SessionChannel::BeginBody(int grace_ms, uint32_t min_bytes_per_second) {
  pace_ = Pace{Clock::now(), grace_ms, min_bytes_per_second};
}

std::optional<SessionChannel::Clock::time_point> SessionChannel::Due(const char** what) const {
  std::optional<Clock::time_point> due = deadline_;
  if (what) *what = deadline_what_;
  if (!pace_) return due;
  auto earned = std::chrono::microseconds(pace_->bytes * 1'000'000 / pace_->min_bytes_per_second);
  Clock::time_point paced = pace_->start + std::chrono::milliseconds(pace_->grace_ms) + earned;
  if (due && *due <= paced) return due;
  if (what) *what = "body slower than its floor of bytes a second";
  return paced;
}

int SessionChannel::WaitMs() const {
  std::optional<Clock::time_point> due = Due();
  if (!due) return idle_ms_;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*due - Clock::now()).count();
  if (left <= 0) return 0;
  return left < idle_ms_ ? static_cast<int>(left) : idle_ms_;
}

bool SessionChannel::RecvRaw(uint8_t* data, size_t len) {
  if (!Due()) {
    TcpConnection::Io io = conn_.ReadExact(data, len, idle_ms_);
    return io == TcpConnection::Io::Ok || Fail(io_text(io));
  }
  // Piece by piece, so that a peer trickling bytes meets the deadline too. Bytes
  // already there are taken without a wait.
  size_t got = 0;
  while (got < len) {
    ssize_t r = conn_.ReceiveNow(data + got, len - got);
    if (r > 0) {
      got += static_cast<size_t>(r);
      if (pace_) pace_->bytes += static_cast<uint64_t>(r);
      continue;
    }
    if (r == 0) return Fail(io_text(TcpConnection::Io::Closed));
    if (errno != EAGAIN && errno != EWOULDBLOCK) return Fail(io_text(TcpConnection::Io::Failed));
    const char* what = nullptr;
    Due(&what);
    int wait = WaitMs();
    if (wait == 0) return Fail(what);
    int w = conn_.WaitReadable(wait);
    // A wait cut short by the deadline ends at the deadline.
    if (w == 0) return Fail(wait < idle_ms_ ? what : io_text(TcpConnection::Io::TimedOut));
    if (w < 0) return Fail(io_text(TcpConnection::Io::Failed));
  }
  return true;
}

bool SessionChannel::SendRaw(const uint8_t* data, size_t len) {
  // A client that takes nothing for as long as it may stay silent is gone.
  int wait = WaitMs();
  if (wait == 0) return Fail(deadline_what_);
  TcpConnection::Io io = conn_.WriteAll(data, len, wait);
  return io == TcpConnection::Io::Ok || Fail(std::string("send: ") + io_text(io));
}

bool SessionChannel::Send(const uint8_t* data, size_t len) { return SendRaw(data, len); }

bool SessionChannel::Recv(uint8_t* data, size_t len, WireWait) { return RecvRaw(data, len); }

bool SessionChannel::SendField(const uint8_t* data, size_t len) {
  uint8_t buf[16];
  if (len > sizeof buf || !key_) return Fail("field too long or no key");
  std::memcpy(buf, data, len);
  pc1_encrypt_field(*key_, buf, len);
  return SendRaw(buf, len);
}

bool SessionChannel::SendStatus(uint8_t status) { return SendField(&status, 1); }

bool SessionChannel::SendU32(uint32_t value) {
  uint8_t b[4];
  put_u32le(b, value);
  return SendField(b, sizeof b);
}

bool SessionChannel::SendU64(uint64_t value) {
  uint8_t b[8];
  put_u64le(b, value);
  return SendField(b, sizeof b);
}

bool SessionChannel::RecvField(uint8_t* data, size_t len) {
  if (!key_) return Fail("no key");
  if (!RecvRaw(data, len)) return false;
  pc1_decrypt_field(*key_, data, len);
  return true;
}

bool SessionChannel::RecvFieldSkippingKeepAlives(uint8_t* data, size_t len, int* skipped) {
  if (skipped) *skipped = 0;
  if (!key_ || len < 2) return Fail("no key or a field too short to tell from a keep-alive");
  for (;;) {
    if (!RecvRaw(data, 1)) return false;
    uint8_t alone = data[0];
    pc1_decrypt_field(*key_, &alone, 1);
    if (alone != KEEPALIVE_COMMAND) break;
    // PC1's first keystream byte does not depend on the call's length, so only
    // what follows tells a keep-alive from a field that starts with the same byte.
    if (conn_.Pending() > 0 || conn_.WaitReadable(BARE_KEEPALIVE_GRACE_MS) != 0) break;
    if (skipped) ++*skipped;
  }
  if (!RecvRaw(data + 1, len - 1)) return false;
  pc1_decrypt_field(*key_, data, len);
  return true;
}

// ---------------------------------------------------------------------------------

void ServerShared::Log(LogLevel level, const std::string& line, bool limited) {
  std::optional<std::string> out = limited ? limiter.Pass(line) : line;
  if (out) log.Write(level, *out);
}

void ServerShared::LogLimited(LogLevel level, const std::string& key, const std::string& line) {
  if (std::optional<std::string> out = limiter.Pass(key, line)) log.Write(level, *out);
}

void ServerShared::LogForAccount(LogLevel level, const std::string& account, const std::string& text,
                                 const std::string& line, LogLimiter::Clock::time_point now) {
  std::optional<uint64_t> held = account_kinds.Admit(account + " " + log_line_kind(text), line, 0, now);
  if (held) held = accounts.Admit(account, line, *held, now);
  if (held) log.Write(level, LogLimiter::Told(line, *held));
}

void ServerShared::TellKinds(const std::vector<LogLimiter::Held>& kinds, LogLimiter::Clock::time_point now) {
  for (const LogLimiter::Held& h : kinds) {
    const std::string account = h.key.substr(0, h.key.find(' '));
    if (std::optional<uint64_t> held = accounts.Admit(account, h.line, h.count - 1, now))
      log.Write(LogLevel::Warning, LogLimiter::Told(h.line, *held));
  }
}

void ServerShared::Tell(const std::vector<LogLimiter::Held>& held) {
  for (const LogLimiter::Held& h : held) log.Write(LogLevel::Warning, h.Told());
}

void ServerShared::TellHeldOfAccount(const std::string& account) {
  TellKinds(account_kinds.TakeEarly(account + " ", true), LogLimiter::Clock::now());
  Tell(accounts.TakeEarly(account));
}

void ServerShared::TellHeldDue(LogLimiter::Clock::time_point now) {
  TellKinds(account_kinds.TakeDue(now), now);
  Tell(accounts.TakeDue(now));
  Tell(limiter.TakeDue(now));
}

void ServerShared::TellAllHeld() {
  TellKinds(account_kinds.TakeAll(), LogLimiter::Clock::now());
  Tell(accounts.TakeAll());
  Tell(limiter.TakeAll());
}

Session::Session(TcpConnection& conn, ServerShared& shared, const CommandTable& extra, SessionOpsMaker make_ops)
    : conn_(conn),
      shared_(shared),
      options_(shared.options),
      extra_(extra),
      make_ops_(std::move(make_ops)),
      ch_(conn, shared.options.idle_timeout_ms) {}

Session::~Session() = default;

std::string Session::Line(const std::string& text) const {
  std::string line = conn_.Peer();
  if (logged_in_) line += " [" + std::to_string(account_.group) + "/" + std::to_string(account_.number) + "]";
  return line + " " + text;
}

void Session::Retire(std::vector<std::string> paths) {
  if (shared_.durability) return shared_.durability->RemoveAfterSync(std::move(paths));
  for (const auto& path : paths) ::unlink(path.c_str());
}

std::string Session::AccountKey() const {
  return std::to_string(account_.group) + "/" + std::to_string(account_.number);
}

void Session::Write(LogLevel level, const std::string& text) {
  // Anyone can connect: whatever goes wrong before the login, a flood of it must
  // not fill the log.
  if (!logged_in_) return shared_.Log(level, Line(text), true);
  shared_.LogForAccount(level, AccountKey(), text, Line(text));
}

void Session::Note(const std::string& text) { Write(LogLevel::Info, text); }

void Session::NoteLimited(const std::string& text) { Write(LogLevel::Warning, text); }

void Session::Fault(const std::string& text) { Write(LogLevel::Error, text); }

void Session::Run() {
  // The whole login, however its bytes are paced, within the login time-out.
  ch_.SetDeadline(SessionChannel::Clock::now() + std::chrono::milliseconds(options_.login_timeout_ms),
                  "login deadline passed");
  if (!Login()) return;
  ch_.SetDeadline(std::nullopt);
  ops_ = make_ops_(*this);  // its buffers only for a logged-in client
  ServeRequests();
  ops_.reset();  // whatever its requests still had to say is said
  shared_.TellHeldOfAccount(AccountKey());
}

bool Session::Login() {
  uint8_t request[LOGIN_REQUEST_SIZE];
  if (!ch_.RecvRaw(request, sizeof request)) {
    NoteLimited("no login request: " + ch_.Failure());
    return false;
  }
  uint16_t group = 0;
  uint32_t number = 0;
  if (!parse_login_request(request, &group, &number)) {
    NoteLimited("malformed login request");
    return false;
  }
  bool failed = false;
  std::optional<Account> found = shared_.logins.FindAccount(group, number, &failed);
  if (failed) {
    // Not "no such user": the user exists as far as anyone knows.
    Fault("login of " + std::to_string(group) + "/" + std::to_string(number) +
          " failed: " + shared_.logins.Error());
    uint8_t status = REPLY_SERVER_ERROR;
    ch_.SendRaw(&status, 1);
    return false;
  }
  if (!found || found->blocked) {
    uint8_t status = found ? REPLY_BLOCKED : REPLY_WAIT;
    NoteLimited("login refused for " + std::to_string(group) + "/" + std::to_string(number) +
                (found ? ": blocked" : ": unknown user"));
    ch_.SendRaw(&status, 1);
    return false;
  }
  account_ = *found;
  if (!make_key(&login_key_, account_.login_key)) {
    Fault("the account's login key is unusable");
    uint8_t status = REPLY_SERVER_ERROR;
    ch_.SendRaw(&status, 1);
    return false;
  }

  uint8_t challenge[LOGIN_CHALLENGE_SIZE];
  if (int err = fill_random(challenge, sizeof challenge)) {
    Fault(std::string("no random bytes for the login challenge: ") + errno_text_of(err));
    uint8_t status = REPLY_SERVER_ERROR;
    ch_.SendRaw(&status, 1);
    return false;
  }
  uint8_t sealed[LOGIN_ANSWER_SIZE];
  uint8_t go_on = REPLY_OK;
  if (!twofish_encrypt_blocks(login_key_, challenge, sealed, LOGIN_CHALLENGE_SIZE)) {
    Fault("blockEncrypt failed on the challenge");
    return false;
  }
  if (!ch_.SendRaw(&go_on, 1) || !ch_.SendRaw(sealed, LOGIN_CHALLENGE_SIZE) ||
      !ch_.RecvRaw(sealed, LOGIN_ANSWER_SIZE)) {
    NoteLimited("login broken off: " + ch_.Failure());
    return false;
  }

  uint8_t plain[LOGIN_ANSWER_SIZE];
  bool ok = twofish_decrypt_blocks(login_key_, sealed, plain, LOGIN_ANSWER_SIZE);
  LoginAnswer answer;
  parse_login_answer(plain, &answer);
  // Every field is judged, and all of them before the verdict. Bytes 48-63 are the
  // MD5 of bytes 0-47, as the client fills them.
  ok = login_answer_proof_ok(challenge, answer) & ok;
  ok = login_answer_check_ok(plain) & ok;
  ok = same16(answer.stored2, account_.stored2) & ok;
  ok = same16(answer.stored1, account_.stored1) & ok;
  ok = ok && make_key(&session_key_, answer.session_key);
  explicit_bzero(plain, sizeof plain);
  explicit_bzero(challenge, sizeof challenge);
  if (ok && !conn_.MarkLoggedIn()) {
    NoteLimited("login of " + std::to_string(group) + "/" + std::to_string(number) + " dropped to make room");
    return false;
  }
  if (!ok) {
    NoteLimited("login refused for " + std::to_string(group) + "/" + std::to_string(number) + ": wrong answer");
    uint8_t status = REPLY_AUTH_REFUSED;
    ch_.SendRaw(&status, 1);
    return false;
  }

  // Only a client that has proved its keys gets a handle of its own on the index.
  if (!store_.Open(options_.data_dir, false)) {
    Fault("index: " + store_.Error());
    uint8_t status = REPLY_SERVER_ERROR;
    ch_.SendRaw(&status, 1);
    return false;
  }
  store_.SetBusyTimeout(options_.index_busy_timeout_ms);
  uint8_t reply[1 + QUOTA_RECORD_SIZE];
  reply[0] = REPLY_OK;
  build_quota_record(login_key_, account_.quota_total, account_.quota_used, reply + 1);
  if (!ch_.SendRaw(reply, sizeof reply)) {
    NoteLimited("login broken off: " + ch_.Failure());
    return false;
  }
  ch_.SetKey(&session_key_);
  logged_in_ = true;
  Note("session opened");
  return true;
}

void Session::ServeRequests() {
  for (;;) {
    uint32_t total = 0;
    if (!RecvFrameLength(&total)) {
      Note("connection ended without logout: " + ch_.Failure());
      return;
    }
    if (!frame_length_ok(total)) {
      NoteLimited("bad frame length " + std::to_string(total) + "; connection closed");
      return;
    }
    if (!ch_.RecvRaw(frame_ + 4, total - 4)) {
      NoteLimited("frame cut short: " + ch_.Failure());
      return;
    }
    ch_.SetDeadline(std::nullopt);  // a request's work and answer take their own time
    open_frame_body(*ch_.Key(), frame_ + 4, total - 4);
    bool logout = false;
    if (!Dispatch(frame_[4], frame_ + FRAME_HEADER_SIZE, total - FRAME_HEADER_SIZE, &logout)) return;
    if (logout) {
      Note("session closed by logout");
      return;
    }
  }
}

// The next frame's TotalLength. Bare keep-alives (the byte 4 enciphered alone) may
// come between requests too: a leading byte that deciphers alone to 4 is one when
// nothing follows it at once, or when reading it as the length's first byte gives
// no valid length (a keep-alive sent right before the frame).
bool Session::RecvFrameLength(uint32_t* total) {
  const KeyContext& key = *ch_.Key();
  auto lone_keepalive = [&key](uint8_t b) {
    pc1_decrypt_field(key, &b, 1);
    return b == KEEPALIVE_COMMAND;
  };
  uint8_t head[4];
  size_t have = 0;
  for (;;) {
    if (have == 0) {
      if (!ch_.RecvRaw(head, 1)) return false;
      have = 1;
      if (lone_keepalive(head[0]) && conn_.Pending() == 0 && conn_.WaitReadable(BARE_KEEPALIVE_GRACE_MS) == 0) {
        have = 0;
        continue;
      }
      // A frame has begun: the whole of it comes within the request time-out,
      // however its bytes are paced.
      ch_.SetDeadline(SessionChannel::Clock::now() + std::chrono::milliseconds(options_.request_timeout_ms),
                      "request deadline passed");
    }
    if (!ch_.RecvRaw(head + have, sizeof head - have)) return false;
    std::memcpy(frame_, head, sizeof head);
    *total = open_frame_length(key, frame_);
    if (frame_length_ok(*total) || !lone_keepalive(head[0])) return true;
    std::memmove(head, head + 1, sizeof head - 1);
    have = sizeof head - 1;
  }
}

void Session::Defer(uint8_t command, std::function<void()> work) {
  deferred_command_ = command;
  deferred_ = std::move(work);
}

bool Session::Dispatch(uint8_t command, const uint8_t* payload, size_t len, bool* logout) {
  if (deferred_ && command != deferred_command_ && command != CMD_KEEPALIVE) {
    auto work = std::move(deferred_);
    deferred_ = nullptr;
    work();
  }
  switch (command) {
    case CMD_LOGOUT:
    case CMD_KEEPALIVE:
      if (len != 0) {
        NoteLimited("command " + std::to_string(command) + " with a payload; connection closed");
        return false;
      }
      *logout = command == CMD_LOGOUT;
      return true;  // a keep-alive is never answered
    case CMD_ACTIVATE_DEFINITION:
      return ActivateDefinition(len);
    case CMD_KEY_UPLOAD:
      return KeepUploadedKey(payload, len);
    default:
      break;
  }
  bool handled = false;
  bool go_on = ops_->Serve(command, payload, len, &handled);
  if (handled) return go_on;
  auto it = extra_.find(command);
  if (it != extra_.end()) return it->second(*this, payload, len);
  NoteLimited("unknown command " + std::to_string(command) + "; connection closed");
  return false;
}

bool Session::ActivateDefinition(size_t len) {
  if (len != 0) {
    NoteLimited("definition request with a payload; connection closed");
    return false;
  }
  uint32_t id = store_.NewDefinition(account_.group, account_.number, options_.max_definitions);
  if (id == 0) {
    Note("no definition id: " + store_.Error());
    return ch_.SendStatus(REPLY_SERVER_ERROR);
  }
  if (ch_.SendStatus(REPLY_OK) && ch_.SendU32(id)) {
    Note("definition " + std::to_string(id) + " registered");
    return true;
  }
  Note("reply lost: " + ch_.Failure());
  return false;
}

bool Session::KeepUploadedKey(const uint8_t* payload, size_t len) {
  if (len + FRAME_HEADER_SIZE != KEY_UPLOAD_FRAME_SIZE) {
    NoteLimited("key upload of " + std::to_string(len + FRAME_HEADER_SIZE) + " bytes; connection closed");
    return false;
  }
  char text[KEY_TEXT_FIELD];
  std::memcpy(text, payload, KEY_TEXT_FIELD);
  if (!is_key_text(text)) {
    NoteLimited("key upload without a key text; connection closed");
    return false;
  }
  std::vector<uint8_t> block(payload + KEY_TEXT_FIELD, payload + KEY_TEXT_FIELD + KEY_BLOCK_SIZE);
  // There is no reply: a failure to keep it is the server's own to report.
  if (store_.PutUploadedKey(account_.group, account_.number, text, block))
    Note("key block kept");
  else
    Fault("key block not kept: " + store_.Error());
  return true;
}

bool Session::RunWaiting(const std::function<void()>& work) {
  std::future<void> done;
  try {
    done = std::async(std::launch::async, work);
  } catch (const std::system_error&) {
    work();  // no thread to spare: the work runs here, without status 4 meanwhile
    return true;
  }
  bool sent = true;
  while (done.wait_for(std::chrono::milliseconds(options_.wait_interval_ms)) == std::future_status::timeout)
    if (sent) sent = ch_.SendStatus(REPLY_WAIT);
  done.get();
  return sent;
}

}  // namespace brisko::server
