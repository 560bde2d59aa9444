#pragma once
// TCfgThread: what the configuration's backup and restore workers share. Either one
// runs as a job of its own (standalone: started with CS_OP held and the controls
// off, which it gives back when it ends) or inside another job's session; both hand
// their status lines to the window, frame a standalone run with a black title, and
// end an aborted run alike.
#include <cstdint>

#include "core/window_services.h"
#include "jobs/job_slots.h"
#include "jobs/job_thread.h"

namespace brisko {

class TCfgThread : public TJobThread {
 public:
  uint8_t Standalone = 0;
  // Ended without finishing.
  uint8_t Failed = 0;

 protected:
  explicit TCfgThread(bool standalone);

  // A black title line of the job's own (two lines: the title, then its end).
  void LogTitle(const char* title);
  // Gives the controls and CS_OP back, as a standalone job ends.
  void GiveBackJob();
  // Clears the slot of a self-freeing worker, its last act.
  void ClearSlot();
  // Empties the slot where a worker of this kind is named while it lives.
  virtual void EmptySlot() = 0;
  // The end of a run that did not finish: Failed, the red line, the job's holds
  // given back and the slot cleared.
  void Abort(const char* red_line);

 private:
  void SyncEnableControls();
};

}  // namespace brisko
