#pragma once
// TJobThread: a worker that carries a job and runs its exchanges with the server.
// Cancel is asked of it, and it runs every exchange the one way.
#include <cstdint>
#include <optional>

#include "jobs/logging_thread.h"
#include "protocol/exchange.h"

namespace brisko {

class TJobThread : public TLoggingThread {
 public:
  // Cancel's request: the job ends at its next check, and the exchange it runs
  // (the session's in progress) ends at once.
  virtual void Cancel();

 protected:
  // Runs operation with its request. After a failure other than a refusal, when
  // retry is asked for and RetriesHere agrees, once more in a new session (the
  // connection closed, "--- REINTENTANDO ---", a login, the same exchange); a
  // failure that is not retried ends the job through EndAborted. true when the
  // exchange succeeded.
  bool RunExchange(bool retry, uint32_t operation, ExchangeRequest request = {});

  // After each exchange, before its result counts: true when the job was cancelled
  // and has ended (its lines written).
  virtual bool EndedByCancel() { return false; }
  // A failed exchange, before its retry or abort: the job's own steps, or the
  // answer to give at once in their place.
  virtual std::optional<bool> ExchangeFailed() { return std::nullopt; }
  // A failure that may be retried, once the connection is closed: false when the
  // job leaves the retry to whoever runs it.
  virtual bool RetriesHere() { return true; }
  // A failure that is not retried: the job's abort lines and ending.
  virtual void EndAborted() {}
  // The retry's login succeeded; the exchange is repeated next.
  virtual void LoggedInAgain() {}
};

}  // namespace brisko
