/*
 * Runs a job's exchanges with the server. RunExchange runs one operation, then asks the worker's
 * hooks in a fixed order: cancel, failure, retry permission. It may try once more after a fresh
 * login.
 */
#include "jobs/job_thread.h"

#include "core/globals.h"
#include "protocol/comm_utils.h"
#include "protocol/session_state.h"

namespace brisko {

void TJobThread::Cancel() {
  Terminate();
  session().exchange.Cancel();
}

bool TJobThread::RunExchange(bool retry, uint32_t operation, ExchangeRequest request) {
  const uint32_t result = run_exchange(g(), session(), operation, request);
  if (EndedByCancel()) return false;
  if (result == RESULT_OK) return true;
  // A worker that answers here skips both the abort and the retry.
  if (std::optional<bool> answer = ExchangeFailed()) return *answer;
  if (!retry || result == RESULT_REFUSED) {
    EndAborted();
    return false;
  }
  wire_socket().Close();
  if (!RetriesHere()) return false;
  Log(LOG_STAMPED, clMaroon, 1, "%s", "");
  Log(LOG_STAMPED, clMaroon, 1, "--- REINTENTANDO ---");
  Log(LOG_STAMPED, clMaroon, 1, "%s", "");
  // Both nested calls pass retry false, so a retry never nests.
  if (!RunExchange(false, OP_LOGIN)) return false;
  LoggedInAgain();
  return RunExchange(false, operation, request);
}

}  // namespace brisko
