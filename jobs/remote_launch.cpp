#include "jobs/remote_launch.h"

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "core/definition_list.h"
#include "core/globals.h"
#include "core/log.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/thread.h"

namespace brisko {

namespace {

using SteadyClock = std::chrono::steady_clock;

enum class LineRead { Line, TooLong, TimedOut, Closed };

// Reads up to the first CR LF, never holding more than max + 2 bytes, within the
// time left until deadline (counted from the connection, so a caller that trickles
// bytes gets no more time than a silent one).
LineRead read_request_line(TcpConnection& conn, SteadyClock::time_point deadline, size_t max, std::string& line) {
  std::string buf;
  char chunk[1024];
  for (;;) {
    size_t end = buf.find("\r\n");
    if (end != std::string::npos) {
      line = buf.substr(0, end);
      return end > max ? LineRead::TooLong : LineRead::Line;
    }
    // max + 2 bytes without a CR LF in them: the line is longer than max.
    if (buf.size() >= max + 2) return LineRead::TooLong;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    if (left <= 0) return LineRead::TimedOut;
    int w = conn.WaitReadable(static_cast<int>(left));
    if (w == 0) return LineRead::TimedOut;
    if (w < 0) return LineRead::Closed;
    size_t room = std::min(sizeof chunk, max + 2 - buf.size());
    ssize_t n = conn.ReceiveSome(chunk, room);
    if (n <= 0) return LineRead::Closed;
    buf.append(chunk, static_cast<size_t>(n));
  }
}

void send_line(TcpConnection& conn, const std::string& text, int timeout_ms) {
  std::string out = text + "\r\n";
  // A caller that has gone meanwhile simply gets nothing.
  conn.WriteAll(out.data(), out.size(), timeout_ms);
}

// "Cerrando conexión ... ", the answer, the close and its "OK".
void answer_and_close(TcpConnection& conn, const std::string& answer, int timeout_ms) {
  status_log(LOG_STAMPED, clBlue, 1, "Cerrando conexión ... ");
  send_line(conn, answer, timeout_ms);
  conn.Close();
  status_log(LOG_CONTINUE, clGreen, 1, "OK");
  status_log(LOG_NEWLINE, clBlue, 0, "%s", "");
}

void reject(TcpConnection& conn, const std::string& code, int timeout_ms) {
  send_line(conn, code, timeout_ms);
  status_log(LOG_CONTINUE, clRed, 1, "[Error: %s]", code.c_str());
  status_log(LOG_STAMPED, clBlue, 1, "Cerrando conexión ... ");
  conn.Close();
  status_log(LOG_CONTINUE, clGreen, 1, "OK");
  status_log(LOG_NEWLINE, clBlue, 0, "%s", "");
}

}  // namespace

std::string check_launch_request(const std::string& line, LaunchRequest& out) {
  if (line.size() < 8) return "E1";
  if (line.compare(0, 3, "LB|") != 0) return "E2";
  if ((line[3] != 'S' && line[3] != 'A') || line[4] != '|') return "E3";
  if ((line[5] != 'C' && line[5] != 'I') || line[6] != '|') return "E4";
  out.mode = line[3];
  out.type = line[5];
  out.name = line.substr(7);
  return "";
}

uint32_t find_definition_id(const std::string& name, bool repeated, JobStarter& starter) {
  auto list = read_definition_list();
  const std::string path = definition_list_path();
  if (list.error == ENOENT) return 0;
  if (list.error) {
    status_log(LOG_CONTINUE, clRed, 1, "Error abriendo el fichero '%s' (%s).\r\n", path.c_str(),
               errno_text_of(list.error));
    return 0;
  }
  const DefListRecord* found = nullptr;
  for (const auto& r : list.records) {
    if (r.Name != name) continue;
    found = &r;
    break;
  }
  if (!found) {
    if (list.torn())
      status_log(LOG_CONTINUE, clRed, 1, "Error leyendo del fichero '%s' (%s).\r\n", path.c_str(),
                 "fichero incompleto");
    return 0;
  }
  // A hand-edited name the definitions page could never list is never selected
  // either: launching it would back up another definition.
  if (definition_name_problem(found->Name) != NameProblem::None) return 0;
  if (found->DefId != 0) return found->DefId;

  // Not yet known to the server: a login registers it. Without a run that could
  // register it, a second look would find the same.
  ScheduleSyncJob sync;
  sync.WaitForEnd = true;
  if (!starter.StartScheduleSync(sync)) return 0;
  return repeated ? 0 : find_definition_id(name, true, starter);
}

BackupJob remote_launch_job(uint32_t id, char type) {
  BackupJob job;
  job.Operation = type == 'I' ? JOB_INCREMENTAL : JOB_FULL;
  job.SelectDefinition = true;
  job.SelectDefId = id;
  job.FullWithoutHistory = true;
  job.ContinueWhenResumable = true;
  job.WaitForEnd = true;
  // As the toolbar's commands do: the live log comes to the front.
  job.Started = [] { run_on_ui([] { services().ws->ShowStatusWindow(); }); };
  return job;
}

void remote_launch_backup(const std::string& name, uint32_t id, char type, JobStarter& starter) {
  status_log(LOG_STAMPED, clBlue, 1, "Lanzando copia remota de la definición: %s", name.c_str());
  if (!starter.StartBackup(remote_launch_job(id, type)))
    status_log(LOG_STAMPED, clRed, 1, "Error, no se pudo iniciar la copia de la definición '%s'.", name.c_str());
}

RemoteLaunchListener::RemoteLaunchListener(JobStarter& starter, RemoteLaunchOptions options)
    : starter_(starter), options_(std::move(options)) {}

void RemoteLaunchListener::Refused() {
  uint32_t count;
  {
    std::lock_guard<std::mutex> lock(refused_m_);
    ++refused_;
    const std::time_t now = program_clock().Now();
    if (refusal_said_ && now - refusal_line_ < LAUNCH_REFUSAL_LINE_SECONDS) return;
    count = refused_;
    refused_ = 0;
    refusal_line_ = now;
    refusal_said_ = true;
  }
  status_log(LOG_STAMPED, clRed, 1,
             "Error, demasiadas conexiones entrantes a la vez (máximo %zu): %u cerradas sin atender.",
             options_.max_connections, count);
}

bool RemoteLaunchListener::Start() {
  // Until its whole line has come a connection may be closed to make room.
  server_.SetLimits(options_.max_connections, 0, options_.max_connections,
                    [this](const std::string&, const char*) { Refused(); });
  if (!server_.Listen(options_.host, options_.port)) {
    status_log(LOG_STAMPED, clRed, 1,
               "Error, no se pudo activar el servicio de copias remotas en %s:%d (%s). El programa sigue sin él.",
               options_.host.c_str(), options_.port, errno_text());
    return false;
  }
  server_.Start([this](TcpConnection& conn) { Serve(conn); });
  return true;
}

void RemoteLaunchListener::Serve(TcpConnection& conn) {
  const auto deadline = SteadyClock::now() + std::chrono::milliseconds(options_.line_timeout_ms);
  const int write_ms = options_.line_timeout_ms;
  status_log(LOG_STAMPED, clBlue, 1, "Conexión entrante ... ");
  std::string line;
  LineRead got = read_request_line(conn, deadline, options_.max_line, line);
  if (got == LineRead::TimedOut) {
    status_log(LOG_CONTINUE, clRed, 1, "[Error, tiempo de espera agotado]");
    return;
  }
  // A connection whose line has come is served to its end; one closed to make
  // room just as its line came is not.
  if (got != LineRead::Closed && !conn.MarkLoggedIn()) got = LineRead::Closed;
  if (got == LineRead::Closed) {
    // No whole line: there is no one left to answer.
    status_log(LOG_CONTINUE, clRed, 1,
               conn.Dropped() ? "[Error, conexión cerrada para atender otra]" : "[Error, conexión cerrada por el cliente]");
    return;
  }
  if (got == LineRead::Line && line.empty()) return reject(conn, "E1", write_ms);
  status_log(LOG_CONTINUE, clGreen, 1, "OK");
  status_log(LOG_STAMPED, clBlue, 1, "Análisis sintáctico de la petición ... ");
  if (got == LineRead::TooLong) return reject(conn, "E5", write_ms);

  LaunchRequest req;
  std::string code = check_launch_request(line, req);
  if (!code.empty()) return reject(conn, code, write_ms);
  uint32_t id = find_definition_id(req.name, false, starter_);
  if (id == 0) return reject(conn, "E5", write_ms);
  status_log(LOG_CONTINUE, clGreen, 1, "OK");

  if (req.mode == 'A') {
    answer_and_close(conn, "OK", write_ms);
    remote_launch_backup(req.name, id, req.type, starter_);
    return;
  }
  remote_launch_backup(req.name, id, req.type, starter_);
  answer_and_close(conn, "OK", write_ms);
}

void switch_on_remote_launch(JobStarter& starter) {
  static RemoteLaunchListener* listener = nullptr;  // serves until the process ends
  if (listener) return;
  const CfgValues& cfg = g().cfg;
  listener = new RemoteLaunchListener(
      starter, {cfg.API_IP, cfg.API_PORT, LAUNCH_LINE_TIMEOUT_MS, LAUNCH_LINE_MAX, LAUNCH_CONNECTIONS_MAX});
  listener->Start();
}

}  // namespace brisko
