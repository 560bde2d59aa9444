/*
 * Builds and sends the mail that ends a backup run. run_outcome gathers the operation, error
 * counts, session quota and scan verdict, and notification_subject turns that outcome into a
 * subject. notification_body joins the trimmed run report, the antivirus report (deleted once
 * copied) and the footer. SendNotification reads the mailing list, logs the lines it skips, and
 * runs a TSendMailThread registered in the job slots, waiting for it before clearing the slot.
 */
#include "jobs/notification.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <system_error>

#include "core/format.h"
#include "core/globals.h"
#include "core/log.h"
#include "jobs/job_slots.h"
#include "jobs/nod32.h"
#include "jobs/send_mail_thread.h"
#include "platform/errors.h"
#include "platform/file_io.h"
#include "protocol/comm_thread.h"
#include "protocol/mail_message.h"
#include "protocol/session_state.h"

namespace brisko {

namespace {

constexpr const char* RULE = "-------------------------\r\n";

// The scan report copied into the mail, then deleted. A report that exists but
// cannot be read leaves a red line in its place.
std::string antivirus_block() {
  const std::string report = nod32_log_path();
  struct stat st;
  // lstat succeeds on the link itself, so a dangling link at the report path still yields a block,
  // with a red line in place of its text.
  if (g().cfg.NOD32_SCAN == 0 || ::lstat(report.c_str(), &st) != 0) return {};
  std::string block = "\r\nINFORME DEL ANTIVIRUS NOD32:\r\n";
  block += RULE;
  {
    FilePtr f(std::fopen(report.c_str(), "rbe"));
    if (!f) {
      status_log(LOG_STAMPED, clRed, 1, "ERROR: fopen(%s,\"rb\") (%s).", report.c_str(), errno_text());
    } else {
      std::string line;
      while (nod32_read_line(f.get(), line)) block += line + "\r\n";
    }
  }
  ::unlink(report.c_str());
  // The closing rule is added even when the report could not be opened, so the block always has
  // both rules around whatever was read.
  block += RULE;
  return block;
}

std::string footer_block() {
  std::string out;
  // The footer file is resolved against the program folder, and each of its lines is sent with CR
  // LF.
  for (const std::string& line : read_footer_lines(program_path(g().cfg.EMAIL_FOOTER_FILE))) out += line + "\r\n";
  return out;
}

// A line as it may be shown: control bytes as '?', a long one cut.
std::string shown_line(const std::string& line) {
  constexpr size_t SHOWN_MAX = 80;
  std::string s;
  // Bytes 0x80 and above are kept, so UTF-8 text passes unchanged, while tabs, CR and LF become
  // '?' and cannot break the status line.
  for (unsigned char c : line) s += c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c);
  // A line longer than 80 is cut through utf8_prefix to SHOWN_MAX and gets "..." added.
  if (s.size() > SHOWN_MAX) s = utf8_prefix(s, SHOWN_MAX) + "...";
  return s;
}

bool list_has_content(const std::string& path) {
  struct stat st;
  // A list file that is missing or has zero size means no mail at all.
  return ::stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

}  // namespace

RunOutcome run_outcome(uint32_t operation, uint64_t dir_errors, uint64_t file_errors) {
  const SessionState& S = session();
  RunOutcome o;
  o.full = operation == 1;
  o.errors = dir_errors > 0 || file_errors > 0;
  // With quota used 100 of total 100, quota_left is false.
  o.quota_left = S.quota_used < S.quota_total;
  o.virus = g().cfg.NOD32_SCAN != 0 && g().virus_found != 0;
  return o;
}

std::string notification_subject(const RunOutcome& o) {
  std::string s = o.full ? "Brisko KVT: Copia completa " : "Brisko KVT: Copia incremental ";
  // Errors come before an exhausted quota.
  if (o.errors)
    s += "concluida con errores.";
  else if (!o.quota_left)
    s += "abortada por cuota agotada.";
  else
    s += "concluida.";
  // Appended after either ending, e.g. "Brisko KVT: Copia incremental concluida con errores. Se
  // encontraron ficheros con virus."
  if (o.virus) s += " Se encontraron ficheros con virus.";
  return s;
}

std::string notification_body(const std::string& report) {
  // The report is cut to NOTIFICATION_BODY_MAX before its lines get CR LF endings.
  return crlf_lines(utf8_prefix(report, NOTIFICATION_BODY_MAX)) + antivirus_block() + footer_block();
}

void SendNotification(const std::string& subject, const std::string& report) {
  const CfgValues& c = g().cfg;
  const std::string list_path = program_path(c.MAILINGLIST_FILE);
  if (!list_has_content(list_path)) return;

  const MailingList list = usable_mailing_list(read_mailing_list(list_path));
  // The rest of the list still gets the report.
  for (const std::string& line : list.skipped)
    status_log(LOG_STAMPED, clRed, 1, "ATENCION: La línea '%s' de la lista de correo no es una dirección válida.",
               escape_percent(shown_line(line)).c_str());
  TSendMailThread t;
  t.Mode = OP_SEND_REPORT_MAIL;
  t.Mail = build_notification_mail(c.FROM_TEXT, c.SUPPORT_EMAIL, list.addresses, subject, notification_body(report));
  // The local thread is in the job slots only while it runs; the slot is cleared after WaitFor, so
  // it never points at t once this function returns.
  job_slots().Set(&t);
  try {
    t.Resume();
  } catch (const std::system_error&) {
    // No thread for the mail: the backup goes on without it.
    status_log(LOG_STAMPED, clRed, 1, "¡¡¡ ENVIO DE EMAIL ABORTADO !!!\r\n\r\n");
  }
  t.WaitFor();
  job_slots().Set<TSendMailThread>(nullptr);
}

}  // namespace brisko
