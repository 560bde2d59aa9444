#pragma once
// TSendMailThread: one mail through the server. The support mail (operation 61)
// runs a session of its own and holds CS_OP and the disabled controls its starter
// handed it; the notification (operation 62) runs inside the backup's open session
// while the backup thread waits for it. A failed mail exchange is retried once in a
// fresh session.
#include <cstdint>
#include <string>

#include "core/job_requests.h"
#include "core/window_services.h"
#include "jobs/job_thread.h"
#include "protocol/mail_message.h"

namespace brisko {

class TSendMailThread : public TJobThread {
 public:
  uint32_t Mode = 61;  // 61 support mail, 62 notification
  MailContent Mail;    // what the mail exchange sends, composed by the creator

 protected:
  void Execute() override;
  void EndAborted() override;

 private:
  void RunSupport();
  bool RequestFits();
};

// The support-mail launcher: composes the mail and starts its worker (freeing
// itself). Runs with CS_OP held and the controls disabled.
bool launch_support_mail(const SupportMail& mail);

}  // namespace brisko
