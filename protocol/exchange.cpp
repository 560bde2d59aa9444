/*
 * Maps an operation code to the function that carries it out and installs that function as the
 * body of a communication run. The request variant is matched against the argument type of the
 * operation's function. A request of the wrong kind, or a null pointer, therefore yields an empty
 * body rather than a call on the wrong data.
 */
#include "protocol/exchange.h"

#include <functional>

#include "protocol/backup_ops.h"
#include "protocol/cfg_ops.h"
#include "protocol/delete_ops.h"
#include "protocol/restore_ops.h"
#include "protocol/sendmail.h"
#include "protocol/update_check.h"

namespace brisko {

namespace {

// The body of an operation on its request, or nothing when the request is of
// another kind.
template <class Request>
std::function<void(TCommThread&)> on(const ExchangeRequest& request, void (*op)(TCommThread&, Request&)) {
  // Request is deduced from op's parameter. For the deletions it is const DeleteRequest, so the
  // variant's const DeleteRequest* alternative is the one looked up.
  auto* const* held = std::get_if<Request*>(&request);
  if (!held || !*held) return {};
  return [op, r = *held](TCommThread& t) { op(t, *r); };
}

std::function<void(TCommThread&)> body_of(uint32_t operation, const ExchangeRequest& request) {
  switch (operation) {
    case OP_START_BACKUP: return on(request, &StartBackup);
    case OP_START_INCREMENT: return on(request, &StartIncrement);
    case OP_CONTINUE_BACKUP: return on(request, &ContinueBackup);
    case OP_SEND_NAMES: return on(request, &SendBlock);
    case OP_SEND_TASKS: return on(request, &SendTaskList);
    case OP_GET_RESTORE_LIST: return on(request, &get_restore_list);
    case OP_GET_RESTORE_LIST_NODE: return on(request, &get_restore_list_op55);
    case OP_RESTORE_FULL: return on(request, &restore_file_full);
    case OP_RESTORE_FILE: return on(request, &restore_file);
    case OP_DELETE_BACKUP: return on(request, &DeleteBackup);
    case OP_DELETE_DEFINITION: return on(request, &DeleteDefinition);
    // Operations that need no request are returned as they are, whatever the variant holds.
    case OP_CFG_BACKUP_BEGIN: return &cfg_backup_begin;
    case OP_CFG_BACKUP_FILE: return on(request, &cfg_backup_send_file);
    case OP_CFG_RESTORE: return &cfg_restore_receive;
    case OP_SEND_SUPPORT_MAIL: return on(request, &send_support_email);
    case OP_SEND_REPORT_MAIL: return on(request, &send_notification_email);
    case OP_UPDATE: return &check_update;
    default: return {};  // login, logout and keep-alive are the exchange's own
  }
}

}  // namespace

uint32_t run_exchange(Globals& globals, SessionState& session, uint32_t operation, ExchangeRequest request) {
  // The body is chosen inside the set-up callback given to run_comm_operation. The body keeps only
  // the request's pointer, so what it points at must stay valid until the operation ends.
  return run_comm_operation(globals, session, operation,
                            [&](TCommThread& t) { t.Body = body_of(operation, request); });
}

}  // namespace brisko
