#pragma once
// TCfgRestoreThread: the menu's restore of the last configuration stored on the
// server (operation 72), every file written back in place. The controls stay off
// when it succeeds: the program has to be restarted.
#include <cstdint>

#include "jobs/cfg_thread.h"

namespace brisko {

class TCfgRestoreThread : public TCfgThread {
 public:
  explicit TCfgRestoreThread(bool standalone);

 protected:
  void Execute() override;
  void EndAborted() override;
  void EmptySlot() override;

 private:
  void SyncShowRestored();
};

bool launch_config_restore();

}  // namespace brisko
