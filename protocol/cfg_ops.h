#pragma once
// The configuration exchanges: 70 opens a configuration copy on the server, 71
// sends one file, 72 receives the last stored copy and writes each file back in
// place.
#include <string>

#include "protocol/comm_thread.h"

namespace brisko {

// The file op 71 sends, by its wire name ("etc\NAME" or "etc\bdef\NAME").
struct ConfigFileRequest {
  std::string Name;
};

void cfg_backup_begin(TCommThread& t);                                   // op 70
void cfg_backup_send_file(TCommThread& t, const ConfigFileRequest& r);  // op 71
void cfg_restore_receive(TCommThread& t);                                // op 72

}  // namespace brisko
