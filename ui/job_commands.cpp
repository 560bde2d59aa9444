#include "ui/job_commands.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "core/bdef.h"
#include "core/globals.h"
#include "core/input_checks.h"
#include "core/job_requests.h"
#include "core/log.h"
#include "core/shutdown.h"
#include "ui/backup_command.h"

namespace brisko {

namespace {

std::string current_name() {
  const TBRDef* def = g().current_bdef;
  if (def && !def->CurrentName.empty()) return def->CurrentName;
  return g().views.BDefL1.Text();
}

// false (after the box) when the current definition cannot be backed up at all.
bool definition_ready() {
  const MainViews& v = g().views;
  if (v.BDefL1.items.empty()) {
    WARNING_BOX("No existen definiciones de copia de seguridad.");
    return false;
  }
  if (v.BDefV.rows.empty()) {
    WARNING_BOX("La definición de copia de seguridad '%s' está vacía.", current_name().c_str());
    return false;
  }
  return true;
}

// An incremental copy needs a full one before it. A history file that is missing
// has no copies; any other failure to examine it is fatal.
bool has_full_copy() {
  const TBRDef* def = g().current_bdef;
  const std::string path = def ? def->BackupsPath : std::string();
  struct stat st;
  if (path.empty() || ::stat(path.c_str(), &st) != 0) {
    if (!path.empty() && errno != ENOENT) FATAL_ERROR("ERROR: stat(%s) (%s).", path.c_str(), errno_text());
    st.st_size = 0;
  }
  // Bytes of a record cut short are no copy.
  if (st.st_size >= static_cast<off_t>(BACKUP_RECORD_SIZE)) return true;
  WARNING_BOX(
      "No existen backups completos de la definición '%s'.\nAntes de poder hacer un backup incremental tiene que "
      "hacer un backup completo.",
      current_name().c_str());
  return false;
}

bool shown_when_started(bool started) {
  if (started) services().ws->ShowStatusWindow();
  return started;
}

bool has_line_break(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

// The sender's two halves, each through its own check.
bool sender_valid(const std::string& from) {
  const size_t at = from.find('@');
  const char* end = lex_recipient_name(from.c_str(), static_cast<int>(from.size()) + 1, "@", 1);
  if (at == std::string::npos || !end || *end != '@') {
    WARNING_BOX("El correo electrónico del remitente no es válido.");
    return false;
  }
  const std::string domain = from.substr(at + 1);
  if (!lex_domain_name(domain.c_str(), static_cast<int>(domain.size()) + 1, "", 1)) {
    WARNING_BOX("El correo electrónico del remitente no es válido (dominio incorrecto).");
    return false;
  }
  return true;
}

}  // namespace

bool backup_command(uint32_t operation) {
  if (!definition_ready()) return false;
  if (operation == JOB_INCREMENTAL && !has_full_copy()) return false;
  return start_backup_command(operation);
}

void cancel_command() {
  abort_shutdown();
  switch (job_starter().CheckCancel()) {
    case CancelCheck::ConfigBackupRunning:
      WARNING_BOX(
          "ATENCION: Se está llevando a cabo una copia de seguridad\r\nde la configuración de su programa.\r\n\r\nPor "
          "favor, espere.");
      return;
    case CancelCheck::MailRunning:
      WARNING_BOX("ATENCION: Se está enviando información\r\npor correo electrónico.\r\n\r\nPor favor, espere.");
      return;
    case CancelCheck::NothingRunning:
      return;
    case CancelCheck::JobRunning:
      break;
  }
  WindowServices& ws = *services().ws;
  ws.ShowStatusWindow();
  if (ws.AskCancelTask() != CancelAnswer::Stop) return;
  // Chosen now, under CS_THREADS: whatever ended during the question is left alone.
  job_starter().CancelRunning();
}

bool config_backup_command() { return shown_when_started(job_starter().StartConfigBackup()); }

bool config_restore_command() { return shown_when_started(job_starter().StartConfigRestore()); }

bool update_check_command() { return shown_when_started(job_starter().StartUpdateCheck()); }

bool support_mail_command(const std::string& subject, const std::string& from, const std::string& body) {
  if (subject.empty()) {
    WARNING_BOX("Por favor, especifique el asunto de su mensaje.");
    return false;
  }
  // A line break would end the header and let the text write headers of its own.
  if (has_line_break(subject)) {
    WARNING_BOX("El asunto del mensaje no puede contener saltos de línea.");
    return false;
  }
  if (body.empty()) {
    WARNING_BOX("Por favor, indique cual es su consulta.");
    return false;
  }
  if (from.empty()) {
    WARNING_BOX(
        "Por favor, indique el remitente del mensaje.\r\nEs necesario para que nuestro equipo de soporte pueda "
        "responderle.");
    return false;
  }
  if (!sender_valid(from)) return false;
  return shown_when_started(job_starter().StartSupportMail(SupportMail{subject, from, body}));
}

}  // namespace brisko
