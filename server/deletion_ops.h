#pragma once
// The deletion requests: 12 deletes a full copy (a chain with every backup in it),
// 6 a definition with every chain still in it. Both answer 1 and the quota record,
// also for what is already gone, so a client that retries after a lost answer
// succeeds; the status 4 goes out while the deletion works.
#include <cstdint>

namespace brisko::server {

class BackupServer;

constexpr uint8_t CMD_DELETE_DEFINITION = 6;
constexpr uint8_t CMD_DELETE_BACKUP = 12;

void add_deletion_commands(BackupServer& server);

}  // namespace brisko::server
