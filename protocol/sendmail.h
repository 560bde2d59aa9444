#pragma once
// The two mail operations of TCommThread, both wire command 60: the recipient list,
// then the message file as a CompressedStream, then the server's verdict (waiting
// through its "still working" replies). Each sends the MailContent its exchange
// was given in TCommThread::Mail.
#include "protocol/comm_thread.h"

namespace brisko {

void send_support_email(TCommThread& t);       // operation 61
void send_notification_email(TCommThread& t);  // operation 62

// Registers both in the operation table.
void register_mail_operations();

}  // namespace brisko
