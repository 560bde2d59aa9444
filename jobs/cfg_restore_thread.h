#pragma once
// TCfgRestoreThread: the menu's restore of the last configuration stored on the
// server (operation 72), every file written back in place. The controls stay off
// when it succeeds: the program has to be restarted.
#include <cstdint>

#include "core/window_services.h"
#include "platform/thread.h"
#include "core/log.h"

namespace brisko {

class TCfgRestoreThread : public TThread, public WorkerLog {
 public:
  // standalone: a job of its own, started with CS_OP held and the controls off
  // (the job starter), which it gives back when it ends.
  explicit TCfgRestoreThread(bool standalone);


  uint8_t Standalone = 0;
  // An exchange failed: the restore was aborted.
  uint8_t Failed = 0;

  void Log(int mode, TColor colour, int to_file, const char* fmt, ...) __attribute__((format(printf, 5, 6)));

 protected:
  void Execute() override;

 private:
  bool RunOperation(uint32_t operation);
  void SyncLog();
  void SyncEnableControls();
  void SyncShowRestored();
  void ClearSlot();
};

bool launch_config_restore();

}  // namespace brisko
