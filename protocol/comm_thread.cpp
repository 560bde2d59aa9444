#include "protocol/comm_thread.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "core/format.h"
#include "core/log.h"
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
  // The exchange's lines may still be queued for the window; whatever its worker
  // writes next queues behind them, so they keep their order without a wait here.
}

void TCommThread::Log(int mode, TColor colour, int to_file, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  SetLog(mode, colour, to_file, fmt, ap);
  va_end(ap);
  // Shown in order behind the earlier lines, without the exchange waiting for the
  // window.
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
