#pragma once
// The deletion exchanges: 12 deletes the full copy of current_backup (its ChainId)
// on the server, 6 the definition current_def_id with every copy it has. Both wait
// through the server's status 4 and end with its quota record.
#include "protocol/comm_thread.h"

namespace brisko {

void DeleteBackup(TCommThread& t);      // op 12
void DeleteDefinition(TCommThread& t);  // op 6

// Makes operations 12 and 6 known to every TCommThread; idempotent.
void register_delete_operations();

}  // namespace brisko
