#pragma once
// The two mail operations of TCommThread, both wire command 60: the recipient list,
// then the message file as a CompressedStream, then the server's verdict (waiting
// through its "still working" replies). Each sends the MailContent it is given.
#include "protocol/comm_thread.h"
#include "protocol/mail_message.h"

namespace brisko {

void send_support_email(TCommThread& t, const MailContent& mail);       // operation 61
void send_notification_email(TCommThread& t, const MailContent& mail);  // operation 62

}  // namespace brisko
