/*
 * Provides the steps the configuration workers share: titles, giving back the controls and CS_OP,
 * clearing a self-freeing worker's slot, and the aborted ending.
 */
#include "jobs/cfg_thread.h"

#include "core/globals.h"
#include "protocol/cfg_ops.h"

namespace brisko {

TCfgThread::TCfgThread(bool standalone) : Standalone(standalone ? 1 : 0) {}

void TCfgThread::SyncEnableControls() { services().ws->EnableMainControls(true, true); }

void TCfgThread::LogTitle(const char* title) {
  Log(LOG_STAMPED, clBlack, 1, "%s", title);
  Log(LOG_CONTINUE, clBlack, 0, "\r\n");
}

void TCfgThread::GiveBackJob() {
  Synchronize([this] { SyncEnableControls(); });
  g().CS_OP.Release();
}

void TCfgThread::ClearSlot() {
  // Only a self-freeing worker empties its own slot; a worker run as a step is cleared by the code
  // that waits for it.
  if (FreeOnTerminate) EmptySlot();
}

void TCfgThread::Abort(const char* red_line) {
  Failed = 1;
  Log(LOG_CONTINUE, clRed, 0, "\r\n");
  Log(LOG_STAMPED, clRed, 1, "%s", red_line);
  if (Standalone) GiveBackJob();
  ClearSlot();
}

}  // namespace brisko
