#pragma once
// One exchange with the backup server, run for a worker: the operation and what it
// works on, typed by the kind of operation. Every operation's body is fixed here.
#include <cstdint>
#include <variant>

#include "protocol/comm_thread.h"

namespace brisko {

struct BackupSession;
struct RestoreRequest;
struct DeleteRequest;
struct ConfigFileRequest;
struct MailContent;

// What an exchange works on besides the connection: the backup run's session (10,
// 11, 13, 30, 31), a restore request (51, 53, 54, 55), a deletion (6, 12), the file
// of a configuration copy (71) or a mail (61, 62). Login, logout, 70, 72 and 90
// need none.
using ExchangeRequest = std::variant<std::monostate, BackupSession*, RestoreRequest*, const DeleteRequest*,
                                     const ConfigFileRequest*, const MailContent*>;

// Runs operation with its request on a new exchange and waits for it: its Result.
// An operation without the request of its kind, or one this program does not know,
// ends with RESULT_FAILED without a word on the wire.
uint32_t run_exchange(Globals& globals, SessionState& session, uint32_t operation, ExchangeRequest request = {});

}  // namespace brisko
