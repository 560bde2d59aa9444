#include "jobs/send_mail_thread.h"

#include <cstdio>

#include "core/globals.h"
#include "core/log.h"
#include "jobs/job_slots.h"
#include "protocol/comm_thread.h"
#include "protocol/sendmail.h"

namespace brisko {

void TSendMailThread::EndAborted() {
  Log(LOG_CONTINUE, clRed, 0, "\r\n");
  Log(LOG_STAMPED, clRed, 1, "¡¡¡ ENVIO DE EMAIL ABORTADO !!!\r\n\r\n");
}

// A recipient text too long for one request is refused here, before any session.
bool TSendMailThread::RequestFits() {
  if (mail_request_fits(Mail.recipients)) return true;
  Log(LOG_STAMPED, clRed, 1, "ERROR: Insuficiente espacio en buffer para enviar email.");
  Log(LOG_CONTINUE, clRed, 0, "\r\n");
  Log(LOG_STAMPED, clRed, 1, "¡¡¡ ENVIO DE EMAIL ABORTADO !!!\r\n\r\n");
  return false;
}

void TSendMailThread::RunSupport() {
  log_append("\n\n");
  Log(LOG_STAMPED, clBlack, 1, "ENVIANDO EMAIL A SOPORTE");
  Log(LOG_CONTINUE, clBlack, 0, "\r\n");
  bool sent = RequestFits() && RunExchange(false, OP_LOGIN) && RunExchange(true, OP_SEND_SUPPORT_MAIL, &Mail) &&
              RunExchange(false, OP_LOGOUT);
  if (sent) {
    Log(LOG_STAMPED, clBlack, 1, "ENVIO DE EMAIL CONCLUIDO");
    Log(LOG_CONTINUE, clBlack, 0, "\r\n\r\n");
    Synchronize([] { services().ws->ClearSupportMessage(); });
  }
  // An aborted mail keeps the page's fields, so the user can send again.
  Synchronize([] { services().ws->EnableMainControls(true, true); });
  g().CS_OP.Release();
}

void TSendMailThread::Execute() {
  SetLowestPriority();
  if (Mode == OP_SEND_SUPPORT_MAIL) {
    RunSupport();
  } else if (RequestFits()) {
    // Inside the backup's session; the lock and the controls stay with the backup.
    RunExchange(true, OP_SEND_REPORT_MAIL, &Mail);
  }
  // CS_OP is given back before this: the next mail may already hold the slot.
  if (FreeOnTerminate) job_slots().Clear(this);
}

bool launch_support_mail(const SupportMail& mail) {
  const CfgValues& c = g().cfg;
  auto t = std::make_unique<TSendMailThread>();
  t->Mode = OP_SEND_SUPPORT_MAIL;
  t->Mail = build_support_mail(mail.From, c.SUPPORT_EMAIL, mail.Subject, mail.Body);
  return launch_in_slot(std::move(t));
}

}  // namespace brisko
