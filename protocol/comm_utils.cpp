/*
 * Carries the client's side of the connection: it resolves and connects to the server, moves exact
 * byte counts with sliced waits that a cancel can interrupt, and wraps each send or receive as a
 * step that logs its failure and counts its traffic. Framed requests and ciphered reply fields are
 * built on those steps, using the session's current key. File bodies go through the wire transfer
 * functions, which talk back through CommChannel or, for a body a BodySender is already sending,
 * through ExchangeWatcher. finish_transfer then turns each TransferResult into TransferStatus and
 * a red line. The session's one socket is created lazily by wire_socket and shared with any body
 * sender.
 */
#include "protocol/comm_utils.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>

#include "core/format.h"
#include "core/keystore.h"
#include "core/globals.h"
#include "core/log.h"
#include "protocol/body_pipeline.h"
#include "protocol/body_sender.h"
#include "protocol/parallel_deflate.h"
#include "protocol/session_state.h"

namespace brisko {

namespace {

using Clock = std::chrono::steady_clock;

// A wait is cut into slices so that a cancel never has to sit out a long time-out.
constexpr int WAIT_SLICE_MS = 100;

// 1 data ready, 0 time-out, -1 error, -2 cancelled.
int wait_for_data(TCommThread* t, TcpClient& s, int timeout_ms) {
  // A negative time-out is taken as zero, so the loop returns 0 on its first pass unless the
  // thread is already terminated.
  auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeout_ms, 0));
  for (;;) {
    if (t->Terminated()) return -2;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    // Each wait is at most one slice, with a terminate check before each: a time-out of 250 ms
    // becomes waits of 100, 100 and 50 ms.
    int w = s.WaitForData(static_cast<int>(std::min<long long>(left, WAIT_SLICE_MS)));
    // Any non-zero answer of WaitForData, ready or error, ends the wait; only 0 goes round again
    // until the deadline.
    if (w != 0) return w;
  }
}

// A send that makes no progress at all for this long has lost its server.
int send_stall_ms(const TCommThread* t) {
  const CfgValues& c = t->G.cfg;
  // Seconds become milliseconds, with a floor of one second: T_SER 30 and T_SOCKET_BLOCK 10 give
  // 30000 ms, and both at 0 give 1000 ms.
  return std::max({c.T_SER, c.T_SOCKET_BLOCK, 1}) * 1000;
}

// The client's end of a transfer: every send and receive is one step.
class CommChannel : public WireChannel {
 public:
  explicit CommChannel(TCommThread* t) : t_(t) {}
  bool Send(const uint8_t* data, size_t len) override { return send_step(t_, data, len); }
  bool Recv(uint8_t* data, size_t len, WireWait wait) override {
    const CfgValues& c = t_->G.cfg;
    // A reply the server must first work out gets T_SER seconds. Other reads, such as the rest of
    // a body, get T_SOCKET_BLOCK. recv_step turns the seconds into milliseconds.
    return recv_step(t_, data, len, wait == WireWait::Reply ? c.T_SER : c.T_SOCKET_BLOCK);
  }
  void Progress(const std::string& text) override { t_->Progress(clGreen, "%s", escape_percent(text).c_str()); }
  void CipherWarning(const char* text) override { t_->Log(LOG_STAMPED, clRed, 1, "%s", text); }

 private:
  TCommThread* t_;
};

// Reports how a transfer of the local file name ended; true when it completed.
bool finish_transfer(TCommThread* t, const TransferResult& r, const std::string& name) {
  // TransferStatus is written before any message, so callers can check how the body ended even
  // after a false result.
  t->TransferStatus = r.status;
  switch (r.status) {
    case WireStatus::Ok:
      return true;
    case WireStatus::ChannelFailed:
      return false;  // the step has said why
    case WireStatus::BadLength:
      t->Log(LOG_STAMPED, clRed, 1, "ERROR. El servidor envió una longitud no válida (%u).", r.bad_value);
      t->Log(LOG_STAMPED, clRed, 1, "Error, recibiendo datos del servidor.");
      return false;
    case WireStatus::CorruptStream:
      t->Log(LOG_STAMPED, clRed, 1, "ERROR. Los datos comprimidos recibidos del servidor están dañados.");
      t->Log(LOG_STAMPED, clRed, 1, "Error, recibiendo datos del servidor.");
      return false;
    case WireStatus::TooLong:
      return false;  // the caller says what was refused
    case WireStatus::FileTooLarge:
      t->Log(LOG_STAMPED, clRed, 1, "ERROR. El fichero es demasiado grande para enviarlo.");
      t->Log(LOG_STAMPED, clRed, 1, "Error, enviando datos al servidor.");
      return false;
    case WireStatus::StatFailed:
    case WireStatus::ReadFailed:
      // A file that fails is that file's error; the program goes on with the next job.
      t->Log(LOG_STAMPED, clRed, 1, "Error, leyendo del fichero '%s' (%s).", escape_percent(name).c_str(),
             errno_text_of(r.err));
      return false;
    case WireStatus::ShortRead:
      t->Log(LOG_STAMPED, clRed, 1, "Error, leyendo del fichero '%s' (fichero incompleto: %s de %s bytes).",
             escape_percent(name).c_str(), std::to_string(r.uncompressed).c_str(), std::to_string(r.size).c_str());
      return false;
    case WireStatus::WriteFailed:
      t->Log(LOG_STAMPED, clRed, 1, "Error, escribiendo en el fichero '%s' (%s).", escape_percent(name).c_str(),
             errno_text_of(r.err));
      return false;
    case WireStatus::DeflateFailed:
    case WireStatus::InflateFailed:
      // Compression library failures are neither a file's nor the server's error: they end the
      // program through FATAL_ERROR with the result's description.
      FATAL_ERROR("ERROR: %s.", r.what);
  }
  // Reached only for a status outside the cases above.
  return false;
}

}  // namespace

TcpClient& wire_socket() { return wire_socket(session()); }

TcpClient& wire_socket(SessionState& S) {
  // The socket is made on first use and then kept for the session; the shared pointer lets a body
  // sender hold it too.
  if (!S.socket) S.socket = std::make_shared<TcpClient>();
  return *S.socket;
}

namespace {

bool resolve_server(TCommThread* t) {
  Globals& G = t->G;
  SessionState& S = t->S;
  std::string name = escape_percent(G.cfg.SERVER_NAME);
  t->Log(LOG_STAMPED, clBlue, 0, "    Resolviendo el nombre de host '%s' ... ", name.c_str());
  std::vector<std::string> list = resolve_ipv4(G.cfg.SERVER_NAME);
  if (list.empty()) {
    t->Log(LOG_CONTINUE, clRed, 0, "ERROR");
    t->Log(LOG_STAMPED, clRed, 1,
           "Fallo de resolución de nombres. Asegurese de que su equipo está conectado a Internet y que su "
           "configuración DNS es correcta.");
    return false;
  }
  t->Log(LOG_CONTINUE, clGreen, 0, "OK");
  t->Log(LOG_STAMPED, clBlue, 0, "    Lista de IPs:  ");
  for (const auto& a : list) t->Log(LOG_CONTINUE, clBlue, 0, "%s  ", a.c_str());
  S.server_addresses = std::move(list);
  // Sessions rotate over the addresses from a random start.
  uint32_t r = 0;
  random_bytes(reinterpret_cast<uint8_t*>(&r), sizeof r);
  // r % size picks the index counted as tried last, so connect_server's first attempt is the one
  // after it: with three addresses and r = 7 the last index is 1, and the first connect goes to
  // address 2.
  S.server_last_index = static_cast<int>(r % S.server_addresses.size());
  return true;
}

}  // namespace

bool connect_server(TCommThread* t) {
  Globals& G = t->G;
  SessionState& S = t->S;
  // Addresses of a server setting the window has since replaced are not the server's.
  const uint32_t setting = G.server_changes;
  // G.server_changes is compared with the value the list was resolved under; any difference
  // empties the list, so the name is resolved again.
  if (S.server_resolved_under != setting) {
    S.server_addresses.clear();
    S.server_resolved_under = setting;
  }
  if (S.server_addresses.empty() && !resolve_server(t)) return false;
  TcpClient& s = wire_socket(S);
  const int count = static_cast<int>(S.server_addresses.size());
  std::string port = escape_percent(G.cfg.SERVER_PORT);
  // Each address is tried once per call, in turn from the one after the last tried: with three
  // addresses and last index 2, the order is 0, 1, 2. The index is saved as it goes, so the next
  // call carries on after the address that answered or failed last.
  for (int i = 0; i < count; ++i) {
    if (t->Terminated()) return false;
    // The socket is closed before every attempt, so a socket left from an earlier connection or
    // failed attempt does not carry over.
    s.Close();
    S.server_last_index = (S.server_last_index + 1) % count;
    const std::string& addr = S.server_addresses[S.server_last_index];
    t->Log(LOG_STAMPED, clBlue, 0, "    Conectando con %s:%s ... ", addr.c_str(), port.c_str());
    // Connect's time-out is T_SER seconds, at least one.
    if (s.Connect(addr, G.cfg.SERVER_PORT, std::max(G.cfg.T_SER, 1) * 1000)) {
      t->Log(LOG_CONTINUE, clGreen, 0, "OK");
      return true;
    }
    t->Log(LOG_CONTINUE, clRed, 0, "ERROR");
  }
  t->Log(LOG_STAMPED, clRed, 1, "Fallo de conexión. No se pudo conectar con el servidor de backup remoto.");
  return false;
}

int send_all(TCommThread* t, TcpClient& s, const uint8_t* buf, long len) {
  const int stall_ms = send_stall_ms(t);
  auto last_progress = Clock::now();
  for (long off = 0; off < len;) {
    if (t->Terminated()) return -1;
    // Each Send gets at most one slice. A return of 0 bytes means the slice passed without
    // progress, not a failure.
    long n = s.Send(buf + off, static_cast<size_t>(len - off), WAIT_SLICE_MS);
    if (n < 0) return -1;
    if (n > 0) {
      off += n;
      last_progress = Clock::now();
      continue;
    }
    // Only the time since the last byte went out counts, so a slow send that keeps moving never
    // stalls out.
    if (Clock::now() - last_progress > std::chrono::milliseconds(stall_ms)) return -1;
  }
  return 0;
}

int recv_all(TCommThread* t, TcpClient& s, uint8_t* buf, long len) {
  for (long got = 0; got < len;) {
    // The start of each wait is noted in whole seconds, so that the code below can tell a time-out
    // from an early close.
    std::time_t noted = std::time(nullptr);
    int w = wait_for_data(t, s, t->TimeoutMs);
    if (w == -2) return -1;  // cancelled: no message
    if (w == 1) {
      long n = s.Receive(buf + got, static_cast<size_t>(len - got));
      if (n > 0) {
        got += n;
        continue;
      }
      // A ready socket that still has nothing to read is waited on again, with a fresh time-out.
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      return -1;  // closed by the server, or an error: the caller says so
    }
    int seconds = t->TimeoutMs / 1000;
    // A wait that timed out or failed is reported as a time-out when at least the whole time-out
    // has passed, allowing one second for the whole-second clock. With TimeoutMs 30000 and a wait
    // begun at second 100, ending at 129 gives 30 <= 30 and the TIMEOUT line; ending at 105 gives
    // 30 <= 6, false, and the closed-connection line.
    if (seconds <= std::time(nullptr) + 1 - noted)
      t->Log(LOG_STAMPED, clRed, 1, "TIMEOUT. Transcurrieron %d segundos sin recibir datos del servidor.\r\n",
             seconds);
    else
      t->Log(LOG_STAMPED, clRed, 1, "ERROR. El servidor cerró la conexión de forma inesperada.\r\n");
    return -1;
  }
  return 0;
}

bool send_step(TCommThread* t, const uint8_t* buf, size_t len) {
  // A cancel is checked first, so no step starts after it and no red line is written for it.
  if (t->Terminated()) return false;
  if (send_all(t, wire_socket(t->S), buf, static_cast<long>(len)) != 0) {
    if (!t->Terminated()) t->Log(LOG_STAMPED, clRed, 1, "Error, enviando datos al servidor.");
    return false;
  }
  // The counters grow only by a complete step; a failed send counts nothing, even if part of it
  // went out.
  t->S.bytes_sent += len;
  t->ShowSent();
  return true;
}

bool recv_step(TCommThread* t, uint8_t* buf, size_t len, int timeout_seconds) {
  if (t->Terminated()) return false;
  // The time-out is kept in the thread for recv_all. Each step sets its own, so none carries over
  // from an earlier step.
  t->TimeoutMs = timeout_seconds * 1000;
  if (recv_all(t, wire_socket(t->S), buf, static_cast<long>(len)) != 0) {
    if (!t->Terminated()) t->Log(LOG_STAMPED, clRed, 1, "Error, recibiendo datos del servidor.");
    return false;
  }
  t->S.bytes_received += len;
  t->ShowReceived();
  return true;
}

bool send_frame(TCommThread* t, uint8_t command, const void* payload, size_t payload_len) {
  const KeyContext* key = t->S.current_key_ctx;
  // The frame is built in the thread's Msg buffer, whose size bounds the frame; a result of 0 from
  // build_frame is treated as a refusal.
  size_t n = key ? build_frame(*key, command, payload, payload_len, t->Msg, sizeof t->Msg) : 0;
  if (n == 0) {
    // Only a caller's mistake gets here (no session key, or a request over 8192 bytes).
    t->Log(LOG_STAMPED, clRed, 1, "Error, enviando datos al servidor.");
    return false;
  }
  // The frame's length stays in MsgLength alongside Msg after the send.
  t->MsgLength = static_cast<uint32_t>(n);
  return send_step(t, t->Msg, n);
}

bool recv_field(TCommThread* t, uint8_t* buf, size_t len) {
  const KeyContext* key = t->S.current_key_ctx;
  // Without a key nothing is read, so no bytes that could not be deciphered are taken from the
  // connection.
  if (!key) {
    t->Log(LOG_STAMPED, clRed, 1, "Error, recibiendo datos del servidor.");
    return false;
  }
  if (!recv_step(t, buf, len, t->G.cfg.T_SER)) return false;
  // Each field is deciphered on its own, after it has fully arrived.
  pc1_decrypt_field(*key, buf, len);
  return true;
}

bool recv_status(TCommThread* t, uint8_t* status) { return recv_field(t, status, 1); }

bool recv_u32(TCommThread* t, uint32_t* value) {
  uint8_t b[4];
  if (!recv_field(t, b, 4)) return false;
  *value = get_u32le(b);
  return true;
}

bool recv_u64(TCommThread* t, uint64_t* value) {
  uint8_t b[8];
  if (!recv_field(t, b, 8)) return false;
  *value = get_u64le(b);
  return true;
}

bool recv_status_waiting(TCommThread* t, uint8_t* status, const std::function<void()>& on_wait) {
  for (;;) {
    if (!recv_status(t, status)) return false;
    // Any status other than REPLY_WAIT ends the loop and is left for the caller. There is no cap
    // on the number of waits, and each has its own T_SER time-out.
    if (*status != REPLY_WAIT) return true;
    if (on_wait) on_wait();
  }
}

namespace {

// The wire's key for a transfer; none only before any login (a caller's mistake).
KeyContext* transfer_key(TCommThread* t, bool sending) {
  KeyContext* key = t->S.current_key_ctx;
  if (!key)
    t->Log(LOG_STAMPED, clRed, 1, sending ? "Error, enviando datos al servidor." : "Error, recibiendo datos del servidor.");
  return key;
}

}  // namespace

bool local_file_failure(WireStatus status) {
  return status == WireStatus::StatFailed || status == WireStatus::ReadFailed || status == WireStatus::ShortRead ||
         status == WireStatus::WriteFailed;
}

int64_t send_file_encrypted(TCommThread* t, FILE* file, const std::string& name) {
  // Set before the key check, so a call that fails for want of a key still leaves a status.
  t->TransferStatus = WireStatus::ChannelFailed;
  KeyContext* key = transfer_key(t, true);
  if (!key) return -1;
  CommChannel ch(t);
  TransferResult r = wire_send_encrypted(ch, *key, file, t->Buffers());
  // The size comes from the transfer result; -1 means finish_transfer has reported the failure.
  return finish_transfer(t, r, name) ? static_cast<int64_t>(r.size) : -1;
}

int64_t recv_file_encrypted(TCommThread* t, FILE* file, const std::string& name) {
  t->TransferStatus = WireStatus::ChannelFailed;
  KeyContext* key = transfer_key(t, false);
  if (!key) return -1;
  CommChannel ch(t);
  TransferResult r = wire_recv_encrypted(ch, *key, file, t->Buffers());
  return finish_transfer(t, r, name) ? static_cast<int64_t>(r.size) : -1;
}

bool send_file_compressed(TCommThread* t, FILE* file, const std::string& name) {
  return send_file_compressed(t, file, name, nullptr);
}

namespace {

// The exchange's view of a body sent ahead: the same progress and warnings, and the
// traffic counted when the exchange reaches the item, as if it had sent it itself.
class ExchangeWatcher : public BodySender::Watcher {
 public:
  explicit ExchangeWatcher(TCommThread* t) : t_(t) {}
  void Show(const BodyShow& s) override {
    if (s.kind == BodyShow::Progress)
      t_->Progress(clGreen, "%s", escape_percent(s.text).c_str());
    else
      t_->Log(LOG_STAMPED, clRed, 1, "%s", s.text.c_str());
  }
  void Sent(uint64_t bytes) override {
    t_->S.bytes_sent += bytes;
    t_->ShowSent();
  }

 private:
  TCommThread* t_;
};

}  // namespace

bool send_file_compressed(TCommThread* t, FILE* file, const std::string& name, BodySender* ahead) {
  // Sizes and status are reset first, so a failure before the transfer leaves zeros and
  // ChannelFailed rather than the values of the last body.
  t->CompressedBytes = t->UncompressedBytes = 0;
  t->TransferStatus = WireStatus::ChannelFailed;
  KeyContext* key = transfer_key(t, true);
  if (!key) return false;
  TransferResult r;
  // The body sender is used only when it holds this very file; otherwise the body goes out on this
  // thread.
  if (ahead && ahead->Holds(file)) {
    ExchangeWatcher w(t);
    r = ahead->Await(file, w);
    // The red line for a broken channel is written here, except after a cancel, matching what
    // send_step writes on this thread.
    if (r.status == WireStatus::ChannelFailed && !t->Terminated())
      t->Log(LOG_STAMPED, clRed, 1, "Error, enviando datos al servidor.");
  } else {
    CommChannel ch(t);
    // A pool of the transfer's own, joined before it returns, for a large file only.
    std::unique_ptr<WorkerPool> deflaters;
    // The pool lives only for this call and is destroyed when deflaters leaves scope; when
    // parallel deflate does not pay, null is passed.
    if (parallel_deflate_pays(file)) deflaters = std::make_unique<WorkerPool>(parallel_deflate_threads());
    r = wire_send_compressed_by_size(ch, *key, file, t->Buffers(), deflaters.get());
  }
  t->CompressedBytes = r.compressed;
  t->UncompressedBytes = r.uncompressed;
  return finish_transfer(t, r, name);
}

std::unique_ptr<BodySender> start_body_sender(TCommThread* t, BodyPipeline& bodies) {
  // Makes sure the socket exists before its shared pointer is copied, so the sender never holds an
  // empty pointer.
  wire_socket(t->S);
  std::shared_ptr<TcpClient> socket = t->S.socket;
  // One thread sends while the exchange receives: the socket's only state beyond its
  // descriptor is the receiving side's read-ahead, which sending never touches.
  auto sender = std::make_unique<BodySender>(
      bodies, [socket](const uint8_t* d, size_t n, int ms) { return socket->Send(d, n, ms); },
      [t] { return t->Terminated(); }, send_stall_ms(t));
  sender->Start();
  return sender;
}

bool recv_file_compressed(TCommThread* t, FILE* file, const std::string& name) {
  // UINT64_MAX as the limit leaves the inflated size unbounded in practice.
  return recv_file_compressed_within(t, file, name, UINT64_MAX) == WireStatus::Ok;
}

WireStatus recv_file_compressed_within(TCommThread* t, FILE* file, const std::string& name, uint64_t max_size) {
  t->CompressedBytes = t->UncompressedBytes = 0;
  t->TransferStatus = WireStatus::ChannelFailed;
  KeyContext* key = transfer_key(t, false);
  if (!key) return WireStatus::ChannelFailed;
  CommChannel ch(t);
  TransferResult r = wire_recv_compressed(ch, *key, file, t->Buffers(), max_size);
  t->CompressedBytes = r.compressed;
  t->UncompressedBytes = r.uncompressed;
  // finish_transfer's answer is not needed here: the status itself is returned, and any red line
  // is already written.
  finish_transfer(t, r, name);
  return r.status;
}

}  // namespace brisko
