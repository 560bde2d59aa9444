#include "protocol/sendmail.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "core/format.h"
#include "core/globals.h"
#include "core/log.h"
#include "platform/errors.h"
#include "platform/file_io.h"
#include "protocol/comm_utils.h"
#include "protocol/mail_message.h"

namespace brisko {

namespace {

enum class MailKind { Support, Notification };

// Sends the recipient list and reads the server's acceptance.
bool send_recipients(TCommThread& t, const std::string& recipients) {
  if (!mail_request_fits(recipients)) {
    // The worker checks this before any exchange; nothing oversized is ever sent.
    t.Log(LOG_STAMPED, clRed, 1, "ERROR: Insuficiente espacio en buffer para enviar email.");
    return false;
  }
  std::string payload = recipients;
  payload += '\0';
  if (!send_frame(&t, CMD_SEND_MAIL, payload.data(), payload.size())) return false;
  uint8_t status = 0;
  if (!recv_status(&t, &status)) return false;
  if (status != REPLY_OK) {
    t.Log(LOG_STAMPED, clRed, 1, "Error enviando lista de emails.");
    return false;
  }
  return true;
}

// Writes the message file; false when it could not be made, or (for the support
// mail) when it could not be written whole. The file is left open at its start.
FilePtr write_mail_file(TCommThread& t, MailKind kind, const std::string& message, const std::string& path) {
  const std::string shown = escape_percent(path);
  // The temporary folder may be missing in a new program folder; when it cannot
  // be made the open below says so.
  size_t cut = path.rfind('/');
  if (cut != std::string::npos && cut > 0) ::mkdir(path.substr(0, cut).c_str(), 0755);
  FilePtr f(std::fopen(path.c_str(), "w+be"));
  if (!f) {
    t.Log(LOG_STAMPED, clRed, 1, "Error abriendo el fichero '%s' (%s).", shown.c_str(), errno_text());
    return nullptr;
  }
  errno = 0;
  bool written = std::fwrite(message.data(), 1, message.size(), f.get()) == message.size() &&
                 std::fflush(f.get()) == 0;
  if (!written) {
    int err = errno;
    t.Log(LOG_STAMPED, clRed, 1, "Error, escribiendo en el fichero '%s' (%s).", shown.c_str(), errno_text_of(err));
    // A notification goes out with what was written.
    if (kind == MailKind::Support) return nullptr;
  }
  std::rewind(f.get());
  return f;
}

void send_mail(TCommThread& t, MailKind kind, const MailContent& mail) {
  if (!send_recipients(t, mail.recipients)) return;

  const std::string path = program_path(t.G, t.G.cfg.EMAIL_FILE);
  {
    FilePtr f = write_mail_file(t, kind, mail.message, path);
    if (!f) return;
    t.Log(LOG_STAMPED, clBlue, 1,
          kind == MailKind::Support ? "Enviando mensaje ...       " : "Enviando email de notificación ...       ");
    if (!send_file_compressed(&t, f.get(), path)) return;
  }
  const uint64_t plain = t.UncompressedBytes;
  const uint64_t packed = t.CompressedBytes;
  t.Log(LOG_CONTINUE, clGreen, 0, " OK (%s/", format_size("", plain).c_str());
  t.Log(LOG_CONTINUE, clGreen, 0, "%s) ", format_size("", packed).c_str());
  double saved = plain == 0 ? 100.0 : 100.0 - static_cast<double>(packed) * 100.0 / static_cast<double>(plain);
  t.Log(LOG_CONTINUE, clPurple, 0, "[%.2f%%%%]", saved);
  std::remove(path.c_str());

  t.Log(LOG_STAMPED, clBlue, 1, "Respuesta del servidor ... ");
  uint8_t status = 0;
  auto on_wait = [&t] { t.Log(LOG_CONTINUE, clGreen, 0, "[TIMER_RESTART] "); };
  if (!recv_status_waiting(&t, &status, on_wait)) return;
  if (status != REPLY_OK) {
    // The server had the whole message and refused it: the same message would be
    // refused again.
    t.Log(LOG_CONTINUE, clRed, 1, "ERROR: Fallo interno del servidor.");
    t.Result = RESULT_REFUSED;
    return;
  }
  t.Log(LOG_CONTINUE, clGreen, 1, "OK. Mensaje enviado satisfactoriamente.");
  if (kind == MailKind::Notification) t.Log(LOG_CONTINUE, clGreen, 0, "\r\n");
  t.Result = RESULT_OK;
}

}  // namespace

void send_support_email(TCommThread& t, const MailContent& mail) { send_mail(t, MailKind::Support, mail); }

void send_notification_email(TCommThread& t, const MailContent& mail) {
  send_mail(t, MailKind::Notification, mail);
}

}  // namespace brisko
