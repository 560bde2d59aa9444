#pragma once
// The restore requests: the listing of a backup (53: everything under a prefix; 55:
// the prefix's direct entries, each folder marked when it has entries of its own),
// a stored version whole (51), and a stored version as a delta against the
// signature of the client's local copy (50).
#include <cstdint>

namespace brisko::server {

class BackupServer;

constexpr uint8_t CMD_RESTORE_DELTA = 50;
constexpr uint8_t CMD_RESTORE_FULL = 51;
constexpr uint8_t CMD_RESTORE_LIST = 53;
constexpr uint8_t CMD_RESTORE_LIST_NODE = 55;

// Adds the four requests to the server (before Start).
void add_restore_commands(BackupServer& server);

}  // namespace brisko::server
