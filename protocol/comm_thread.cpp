#include "protocol/comm_thread.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/definition_list.h"
#include "core/format.h"
#include "core/keystore.h"
#include "core/log.h"
#include "platform/errors.h"
#include "platform/file_io.h"
#include "protocol/comm_utils.h"
#include "protocol/session_state.h"

namespace brisko {

namespace {

// Marks the exchange running in its session's slot for its life, on every path.
class RunningFlag {
 public:
  explicit RunningFlag(ExchangeSlot& slot) : slot_(slot) { slot_.SetRunning(true); }
  ~RunningFlag() { slot_.SetRunning(false); }

 private:
  ExchangeSlot& slot_;
};

// As the fatal report names the list.
constexpr const char* DEF_LIST_FILE = "etc\\bdef\\bdef";

}  // namespace

TCommThread::TCommThread(Globals& globals, SessionState& session) : G(globals), S(session) {}
TCommThread::~TCommThread() = default;

WireBuffers TCommThread::Buffers() {
  WireBuffers b;
  b.msg = Msg;
  b.cipher = Cipher;
  b.zin = ZlibIn;
  b.zout = ZlibOut;
  // Never more than the shared buffers really hold.
  size_t zbs = static_cast<size_t>(std::max(G.cfg.ZLIB_BUFFER_SIZE, 0));
  zbs = std::min({zbs, G.zlib_in_buffer.size(), G.zlib_out_buffer.size() > 4 ? G.zlib_out_buffer.size() - 4 : 0});
  b.zlib_buffer_size = static_cast<uint32_t>(zbs);
  b.max_socket_block = static_cast<uint32_t>(std::clamp(G.cfg.MAX_SOCKET_BLOCK, 1, 8192));
  b.compression_level = G.cfg.ZLIB_COMPRESSION_LEVEL;
  return b;
}

void TCommThread::Execute() {
  // The resident keep-alive is not an exchange: Cancel must never see it as one.
  std::unique_ptr<RunningFlag> running;
  if (Operation != OP_KEEPALIVE) running = std::make_unique<RunningFlag>(S.exchange);
  SetLowestPriority();
  Result = RESULT_FAILED;
  ZlibIn = G.zlib_in_buffer.data();
  ZlibOut = G.zlib_out_buffer.data();

  switch (Operation) {
    case OP_LOGIN:
      Login();
      break;
    case OP_LOGOUT:
      Logout();
      break;
    case OP_KEEPALIVE:
      KeepAlive();
      break;
    default:
      if (Body) Body(*this);
      break;
  }
  // Every line of the exchange is in the window (and the day log) before its
  // worker goes on.
  Synchronize([] {});
}

void TCommThread::Log(int mode, TColor colour, int to_file, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  SetLog(mode, colour, to_file, fmt, ap);
  va_end(ap);
  // Shown in order behind the earlier lines, without the exchange waiting for the
  // window; Execute waits for all of them before the exchange ends.
  Dispatcher::Instance().Post([mode, colour, to_file, text = std::string(LogText)] {
    status_log_text(mode, colour, to_file, text);
  });
}

namespace {

// A display refresh the worker does not wait for: at most one is queued for the
// window at a time, and it shows the latest text when it runs. It is queued behind
// every earlier hand-over, and a status line waits for it, so the window's text
// comes out as if every refresh had been waited for.
struct QueuedRefresh {
  std::mutex m;
  std::string text;
  TColor colour{};
  bool queued = false;

  template <class Show>
  void Put(TColor c, std::string t, Show show) {
    {
      std::lock_guard<std::mutex> l(m);
      text = std::move(t);
      colour = c;
      if (queued) return;
      queued = true;
    }
    Dispatcher::Instance().Post([this, show] {
      std::string now;
      TColor c;
      {
        std::lock_guard<std::mutex> l(m);
        now.swap(text);
        c = colour;
        queued = false;
      }
      show(c, now);
    });
  }
};

// One exchange runs at a time, so one slot of each kind serves them all; they live
// as long as the program, like the window they refresh.
QueuedRefresh& progress_refresh() {
  static auto* r = new QueuedRefresh;
  return *r;
}
QueuedRefresh& sent_refresh() {
  static auto* r = new QueuedRefresh;
  return *r;
}
QueuedRefresh& received_refresh() {
  static auto* r = new QueuedRefresh;
  return *r;
}
QueuedRefresh& quota_refresh() {
  static auto* r = new QueuedRefresh;
  return *r;
}

}  // namespace

void TCommThread::Progress(TColor colour, const char* fmt, ...) {
  LogColour = colour;
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(LogText, sizeof LogText, fmt, ap);
  va_end(ap);
  progress_refresh().Put(colour, LogText, [](TColor c, const std::string& t) { status_replace_tail_text(c, t); });
}



void TCommThread::ShowSent() {
  sent_refresh().Put(TColor{}, format_size_exact("Enviados: ", S.bytes_sent),
                     [ws = services().ws](TColor, const std::string& t) { ws->SetStatusPanel(PANEL_SENT, t); });
}

void TCommThread::ShowReceived() {
  received_refresh().Put(TColor{}, format_size_exact("Recibidos: ", S.bytes_received),
                         [ws = services().ws](TColor, const std::string& t) { ws->SetStatusPanel(PANEL_RECEIVED, t); });
}

void TCommThread::ShowQuota() {
  std::string text = "Cuota: " + format_size("", S.quota_total);
  if (!S.QuotaShowable()) text = "Cuota: ???? ??";
  if (text.size() > 63) text.resize(63);
  if (!S.QuotaShowable())
    text += " | Disponible: ???? ??";
  else if (S.quota_used < S.quota_total)
    text += " | Disponible: " + format_size("", S.quota_total - S.quota_used);
  else
    text += " | Disponible: 0 Bytes";
  if (text.size() > 127) text.resize(127);
  // Every confirmation brings the quota: waiting for the window here would hold
  // each item up behind the window's work.
  quota_refresh().Put(TColor{}, std::move(text),
                      [ws = services().ws](TColor, const std::string& t) { ws->SetStatusPanel(PANEL_QUOTA, t); });
}

void TCommThread::ShowUserBlocked() {
  std::string mail = G.cfg.SUPPORT_EMAIL;
  Synchronize([&] {
    WARNING_BOX(
        "ATENCION: No se pudo iniciar la sesión en el servidor de copia remota, su usuario ha sido "
        "bloqueado.\r\n\r\nPor favor, póngase en contacto con nuestro departamento técnico para solventar el "
        "problema:\r\n%s",
        mail.c_str());
  });
}

bool TCommThread::ReceiveQuota() {
  uint8_t rec[QUOTA_RECORD_SIZE];
  if (!recv_step(this, rec, sizeof rec, G.cfg.T_SER)) return false;
  QuotaRecord q;
  open_quota_record(*S.current_key_ctx, rec, &q.QuotaTotal, &q.QuotaUsed);
  S.quota_total = q.QuotaTotal;
  S.quota_used = q.QuotaUsed;
  ShowQuota();
  return true;
}

// Steps 1 to 11 of the login: true once the server has accepted the answer and the
// session key is current.
bool TCommThread::LoginHandshake() {
  Log(LOG_STAMPED, clBlue, 1, "Iniciando sesión en el servidor de copia remota ... ");
  S.current_key_ctx = &G.key_ctx_login;

  uint8_t request[LOGIN_REQUEST_SIZE];
  build_login_request(G.user_group, G.user_number, request);
  if (!connect_server(this)) return false;
  if (!send_step(this, request, sizeof request)) return false;

  uint8_t status = 0;
  if (!recv_step(this, &status, 1, G.cfg.T_SER)) return false;
  if (status != REPLY_OK) {
    if (status == 4) {
      Log(LOG_STAMPED, clRed, 1, "Fallo de inicio de sesión. Usuario desconocido.");
    } else if (status == REPLY_BLOCKED) {
      Log(LOG_STAMPED, clRed, 1, "Fallo de inicio de sesión. Usuario bloqueado.");
      ShowUserBlocked();
    } else {
      Log(LOG_STAMPED, clRed, 1, "Fallo de inicio de sesión. Error interno del servidor.");
    }
    wire_socket(S).Close();
    return false;
  }

  uint8_t challenge[LOGIN_CHALLENGE_SIZE];
  if (!recv_step(this, challenge, sizeof challenge, G.cfg.T_SER)) return false;
  // A key that cannot be made would only produce an answer the server refuses.
  if (!key_ctx_init(&G.key_ctx_login, 0)) return false;
  uint8_t plain[LOGIN_CHALLENGE_SIZE];
  if (!twofish_decrypt_blocks(G.key_ctx_login, challenge, plain, sizeof plain))
    Log(LOG_STAMPED, clRed, 1, "ERROR: blockDecrypt().");

  KeyContext& session = G.key_ctx_session;
  random_bytes(session.RawKey, sizeof session.RawKey);
  bytes_to_hex16(session.RawKey, session.KeyText);
  if (!key_ctx_init(&session, 0)) return false;
  hex_to_bytes(G.key_ctx_stored1.KeyText, G.key_ctx_stored1.RawKey, sizeof G.key_ctx_stored1.RawKey);
  hex_to_bytes(G.key_ctx_stored2.KeyText, G.key_ctx_stored2.RawKey, sizeof G.key_ctx_stored2.RawKey);

  uint8_t answer[LOGIN_ANSWER_SIZE];
  build_login_answer(plain, session.RawKey, G.key_ctx_stored2.RawKey, G.key_ctx_stored1.RawKey, answer);
  if (!key_ctx_init(&G.key_ctx_login, 0)) return false;
  uint8_t sealed[LOGIN_ANSWER_SIZE];
  if (!twofish_encrypt_blocks(G.key_ctx_login, answer, sealed, sizeof sealed))
    Log(LOG_STAMPED, clRed, 1, "ERROR: blockEncrypt().");
  std::memset(answer, 0, sizeof answer);
  if (!send_step(this, sealed, sizeof sealed)) return false;

  if (!recv_step(this, &status, 1, G.cfg.T_SER)) return false;
  if (status != REPLY_OK) {
    Log(LOG_STAMPED, clRed, 1, "Fallo de inicio de sesión. Error en la autentificación.");
    wire_socket(S).Close();
    return false;
  }
  if (!ReceiveQuota()) return false;  // still under the login key
  S.current_key_ctx = &G.key_ctx_session;
  return true;
}

void TCommThread::Login() {
  if (!LoginHandshake()) return;
  Result = RESULT_OK;
  Log(LOG_STAMPED, clBlue, 1, "Sesion iniciada.");

  bool ok = ActivateDefinitions();
  if (ok && G.key_store_unlocked && G.keep_key_on_server != 0) ok = UploadKeyFile();
  if (!ok) Result = RESULT_FAILED;
}

bool TCommThread::ActivateDefinitions() {
  auto list = read_definition_list();
  if (list.error == ENOENT) return true;
  std::string shown = escape_percent(definition_list_path());
  if (list.error) {
    Log(LOG_STAMPED, clRed, 1, "Error abriendo el fichero '%s' (%s).\r\n", shown.c_str(), errno_text_of(list.error));
    return true;
  }

  for (const auto& r : list.records) {
    if (r.DefId != 0) continue;
    Log(LOG_STAMPED, clBlue, 1, "Activando la definición de copia de seguridad '%s' ... ",
        escape_percent(r.Name).c_str());
    uint8_t status = 0;
    if (!send_frame(this, OP_ACTIVATE_DEFINITION)) return false;
    if (!recv_status(this, &status)) return false;
    if (status != REPLY_OK) {
      Log(LOG_CONTINUE, clRed, 1, "Error interno en el servidor.");
      continue;
    }
    uint32_t id = 0;
    if (!recv_u32(this, &id)) return false;
    RecordEdit edit = set_definition_id(r.Name, id);
    if (!edit.ok()) {
      int err = edit.write_error ? edit.write_error : edit.read_error ? edit.read_error : ENOENT;
      FATAL_ERROR("ERROR: fwrite(%s) (%s).", DEF_LIST_FILE, errno_text_of(err));
    }
    Log(LOG_CONTINUE, clGreen, 0, "OK (ID=%lu)", static_cast<unsigned long>(id));
  }
  // The whole records before a cut are activated; the cut one cannot be.
  if (list.torn()) {
    Log(LOG_STAMPED, clRed, 1, "Error leyendo del fichero '%s' (%s).\r\n", shown.c_str(), read_error_text(0));
    return true;
  }
  Log(LOG_CONTINUE, clBlack, 0, "\r\n");
  return true;
}

bool TCommThread::UploadKeyFile() {
  std::string path = program_path(G, G.cfg.LICENSE1);
  std::string shown = escape_percent(path);
  // Key text with its NUL, then the key block as stored.
  uint8_t payload[KEY_UPLOAD_FRAME_SIZE - FRAME_HEADER_SIZE] = {};
  {
    FilePtr f(std::fopen(path.c_str(), "rbe"));
    if (!f) {
      Log(LOG_STAMPED, clRed, 1, "Error abriendo el fichero '%s' (%s).", shown.c_str(), errno_text());
      return true;
    }
    errno = 0;
    if (std::fread(payload + 33, 1, KEY_BLOCK_SIZE, f.get()) != KEY_BLOCK_SIZE) {
      Log(LOG_STAMPED, clRed, 1, "Error leyendo del fichero '%s' (%s).", shown.c_str(), errno_text());
      return true;
    }
  }
  std::memcpy(payload, G.key_ctx_access.KeyText, 32);
  return send_frame(this, OP_KEY_UPLOAD, payload, sizeof payload);
}

void TCommThread::Logout() {
  Log(LOG_STAMPED, clBlue, 1, "Finalizando sesión en el servidor de backup ... ");
  if (!send_frame(this, OP_LOGOUT)) return;
  wire_socket(S).Close();
  Result = RESULT_OK;
  Log(LOG_CONTINUE, clGreen, 0, "OK\r\n");
}

int keepalive_period_seconds(int t_ser) { return std::max(1, t_ser / 2); }

void TCommThread::KeepAlive() {
  const int period_ms = keepalive_period_seconds(G.cfg.T_SER) * 1000;
  for (;;) {
    // Sleep in slices so that the end of the run is never held up.
    for (int slept = 0; slept < period_ms && !Terminated(); slept += 50)
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min(50, period_ms - slept)));
    if (Terminated()) return;

    bool failed = false;
    {
      std::lock_guard<std::recursive_mutex> lock(S.CS_WIRE);
      // The key is read only while switched on: a login (which changes it) never
      // runs then, and the keep-alive stays off through every login.
      const KeyContext* key = KeepAliveActive ? S.current_key_ctx : nullptr;
      if (key) {
        uint8_t buf[FRAME_HEADER_SIZE];
        size_t n = 1;
        if (KeepAliveFramed) {
          n = build_frame(*key, KEEPALIVE_COMMAND, nullptr, 0, buf, sizeof buf);
        } else {
          buf[0] = KEEPALIVE_COMMAND;
          pc1_encrypt_field(*key, buf, 1);
        }
        if (send_all(this, wire_socket(S), buf, static_cast<long>(n)) == 0) {
          S.bytes_sent += n;  // counted, not shown
        } else {
          // Off until a worker switches it on again in its next session.
          KeepAliveActive = 0;
          failed = !Terminated();
        }
      }
    }
    // Logged outside CS_WIRE: the window may be waiting for that lock.
    if (failed) Log(LOG_STAMPED, clRed, 1, "Error, enviando datos al servidor.");
  }
}

void start_keepalive_thread(Globals& globals, SessionState& S) {
  if (S.keepalive_thread) return;
  auto* t = new TCommThread(globals, S);
  t->Operation = OP_KEEPALIVE;
  S.keepalive_thread = t;
  t->Resume();
}

void keepalive_switch(bool active, bool framed) {
  SessionState& S = session();
  std::lock_guard<std::recursive_mutex> lock(S.CS_WIRE);
  if (!S.keepalive_thread) return;
  S.keepalive_thread->KeepAliveActive = active ? 1 : 0;
  S.keepalive_thread->KeepAliveFramed = framed ? 1 : 0;
}

uint32_t run_comm_operation(Globals& globals, SessionState& S, uint32_t operation,
                            const std::function<void(TCommThread&)>& setup) {
  auto t = std::make_unique<TCommThread>(globals, S);
  t->Operation = operation;
  if (setup) setup(*t);
  S.exchange.Hold(t.get());
  t->Resume();
  t->WaitFor();
  uint32_t result = t->Result;
  S.exchange.Hold(nullptr);
  return result;
}

}  // namespace brisko
