// A backup run's statistics: their reset at the start of a run, the summary at its
// end, and the notification that mails the run's own report.
#include <sys/stat.h>

#include <cstring>
#include <ctime>

#include "core/format.h"
#include "core/log.h"
#include "jobs/backup_thread.h"
#include "jobs/notification.h"
#include "platform/clock.h"
#include "protocol/session_state.h"

namespace brisko {

namespace {

// Lines the window keeps free for the summary.
constexpr int SUMMARY_ROOM_LINES = 75;

// Local date and time as year/month/day hours:minutes:seconds, each field zero-padded (month 3
// comes out as 03); localtime_r writes into this call's own tm rather than a shared one.
std::string local_time_text(uint32_t seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.4d/%.2d/%.2d %.2d:%.2d:%.2d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

// format_countdown's text can begin with the automatic-copy lead, which is cut so only the span
// remains. An end before the start counts as 0 seconds instead of an unsigned wrap: start 100, end
// 70 gives 0.
std::string duration_text(uint32_t start, uint32_t end) {
  static const std::string lead = "Copia automática en ";
  const int32_t seconds = end >= start ? static_cast<int32_t>(end - start) : 0;
  std::string text = format_countdown(seconds);
  return text.compare(0, lead.size(), lead) == 0 ? text.substr(lead.size()) : text;
}

// Share of the plain volume saved: plain 1000, packed 250 gives 75.00. Zero plain bytes reports
// 100 rather than dividing by zero; packed above plain comes out negative.
double saved_percent(uint64_t plain, uint64_t packed) {
  if (plain == 0) return 100.0;
  return 100.0 - 100.0 * static_cast<double>(packed) / static_cast<double>(plain);
}

// true only for a file that exists and holds at least one byte; a missing and an empty mailing
// list both mean no mail.
bool has_content(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

}  // namespace

// Everything is zeroed except LogStart, LogEnd and Operation, which are copied out and back. Start
// and end are set equal, so a summary taken at once shows no time and no traffic; the traffic
// counters are session totals, and the run's share is end minus start.
void TBackupThread::ResetStatistics() {
  BackupStats& s = Session.backup_stats;
  const SessionState& S = session();
  const uint32_t log_start = s.LogStart, log_end = s.LogEnd, operation = s.Operation;
  s = BackupStats{};
  s.LogStart = log_start;
  s.LogEnd = log_end;
  s.Operation = operation;
  s.StartTime = s.EndTime = static_cast<uint32_t>(program_clock().Now());
  s.SentAtStart = s.SentAtEnd = S.bytes_sent;
  s.ReceivedAtStart = s.ReceivedAtEnd = S.bytes_received;
}

// Built between BeginReport and EndReport, so every line also lands in Report, the mailed text,
// and its span is recorded as LogStart and LogEnd. Each text goes through escape_percent and
// Logged undoes it with unescape_percent, so a name holding '%' comes out as typed.
void TBackupThread::LogSummary() {
  const BackupStats& s = Session.backup_stats;
  const SessionState& S = session();
  const Globals& G = g();
  auto line = [this](const std::string& text) { Log(LOG_NEWLINE, clPurple, 1, "%s", escape_percent(text).c_str()); };
  auto count = [&line](const char* label, uint32_t n) { line(label + std::to_string(n)); };
  auto volumes = [&line](uint64_t plain, uint64_t packed) {
    line("        Volumen de datos sin comprimir: " + format_size("", plain));
    line("        Volumen de datos comprimidos: " + format_size("", packed));
    char rate[64];
    std::snprintf(rate, sizeof rate, "        Tasa de compresión: %.2f%%", saved_percent(plain, packed));
    line(rate);
  };
  // Group padded to at least 4 digits, number to at least 8: group 7 and number 1234 give
  // 0007/00001234.
  char ident[64];
  std::snprintf(ident, sizeof ident, "Identificador de usuario: %.4d/%.8u", static_cast<int>(G.user_group),
                G.user_number);

  // Room for the whole summary in the window before it starts.
  RunSync([] { services().ws->StatusMakeRoom(SUMMARY_ROOM_LINES); });
  BeginReport();
  line("");
  line("(*) RESUMEN DE COPIA:");
  line("");
  line(ident);
  line("Definición: " + Session.DefinitionText);
  Log(LOG_CONTINUE, clPurple, 0, "\r\n");
  if (s.Operation == JOB_FULL)
    line("Tipo de copia: COMPLETA");
  else if (s.Operation == JOB_INCREMENTAL)
    line("Tipo de copia: Incremental");
  else
    line("Tipo de copia: Continuación de copia anterior");
  line("");
  line("Fecha de inicio: " + local_time_text(s.StartTime));
  line("Fecha de conclusión: " + local_time_text(s.EndTime));
  line("Duración: " + duration_text(s.StartTime, s.EndTime) + ".");
  line("");
  line("Estado de su cuota de disco:");
  if (!S.QuotaShowable()) {
    line("    " + std::string(QUOTA_NOT_SHOWABLE));
  } else {
    line("    Total: " + format_size("", S.quota_total));
    line("    Utilizada: " + format_size("", S.quota_used));
    // Used equal to or above the total shows 0 bytes, not an unsigned wrap of total minus used.
    if (S.quota_used < S.quota_total)
      line("    Disponible: " + format_size("", S.quota_total - S.quota_used));
    else
      line("    Disponible: 0 bytes");
  }
  line("");
  // Unsigned differences: they stay right after ResumeCopy moves the start values to keep a
  // continued copy's earlier traffic.
  line("Bytes Enviados: " + format_size("", s.SentAtEnd - s.SentAtStart));
  line("Bytes Recibidos: " + format_size("", s.ReceivedAtEnd - s.ReceivedAtStart));
  line("");
  count("Total de directorios copiados: ", s.Dirs);
  count("Total de ficheros copiados: ", s.Files);
  count("    Nuevos: ", s.New);
  // Volumes follow a count only when it is nonzero, so a run with no new files prints no rate,
  // which saved_percent would give as 100%.
  if (s.New != 0) volumes(s.NewBytes, s.NewSentBytes);
  count("    Identicos: ", s.Identical);
  count("    Diferentes: ", s.Different);
  if (s.Different != 0) volumes(s.DeltaBytes, s.DeltaSentBytes);
  line("");
  count("Total de directorios excluidos por filtros: ", s.DirsExcluded);
  count("Total de ficheros excluidos por filtros: ", s.FilesExcluded);
  if (s.DirsExcluded > 0 || s.FilesExcluded > 0)
    line("(Consulte el histórico de registros para ver la lista de elementos excluidos)");
  line("");
  count("Total de directorios con errores: ", s.DirErrors);
  count("Total de ficheros con errores: ", s.FileErrors);
  if (s.DirErrors > 0 || s.FileErrors > 0)
    line("(Consulte el histórico de registros para ver el motivo de los errores)");
  if (G.cfg.NOD32_SCAN != 0 && VirusFound()) {
    line("");
    line("Se encontraron ficheros infectados por virus informáticos.");
    line("(Consulte el histórico de registros para más información)");
  }
  line("");
  Log(LOG_NEWLINE, clPurple, 0, "%s", "");
  EndReport();
}

// Nothing is sent without a configured mailing list whose file exists and is non-empty. A
// send_report_mail service, when set, takes the place of the library's SendNotification; either
// way the text mailed is Report, the last report the run built.
void TBackupThread::SendNotification(const std::string& subject) {
  const Globals& G = g();
  if (G.cfg.MAILINGLIST_FILE.empty() || !has_content(program_path(G.cfg.MAILINGLIST_FILE))) return;
  if (services().send_report_mail) {
    services().send_report_mail(subject, Report);
    return;
  }
  ::brisko::SendNotification(subject, Report);
}

}  // namespace brisko
