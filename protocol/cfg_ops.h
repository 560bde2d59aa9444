#pragma once
// The configuration exchanges: 70 opens a configuration copy on the server, 71
// sends one file (Param: its wire name, "etc\NAME" or "etc\bdef\NAME"), 72 receives
// the last stored copy and writes each file back in place.
#include "protocol/comm_thread.h"

namespace brisko {

void cfg_backup_begin(TCommThread& t);      // op 70
void cfg_backup_send_file(TCommThread& t);  // op 71
void cfg_restore_receive(TCommThread& t);   // op 72

// Makes operations 70, 71 and 72 known to every TCommThread; idempotent.
void register_cfg_operations();

}  // namespace brisko
