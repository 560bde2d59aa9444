#pragma once
// TUpdateThread: the update check. The resident instance made at start-up checks
// once a day; the menu's check runs one cycle at once. A cycle logs in, asks the
// server for a newer version (operation 90), logs out, writes the stamp
// "etc/update_ts" and, when a new version arrived whole in "update/", starts the
// updater in the program's place.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "core/window_services.h"
#include "jobs/logging_thread.h"

namespace brisko {

constexpr const char* UPDATE_STAMP_FILE = "etc\\update_ts";
// The updater, in the program folder.
constexpr const char* UPDATER_PROGRAM = "QuelvoUpdater";

constexpr std::chrono::milliseconds UPDATE_PERIOD{86'400'000};
constexpr std::chrono::milliseconds UPDATE_MIN_WAIT{60'000};

// The stamp of the last check, or none when the file is missing, shorter than 4
// bytes or holds 0.
std::optional<uint32_t> read_update_stamp();
// Replaces the stamp with now; a file that cannot be made is passed over in silence.
void write_update_stamp(std::time_t now);

// The resident thread's wait before its next check: a minute without a stamp or
// when the last check is more than a day old, else what is left of the day since
// it, but at least a minute. A stamp in the future counts as a check made now.
std::chrono::milliseconds update_wait(std::optional<uint32_t> stamp, std::time_t now);

// The updater's arguments: its name, and "minimize" when the window is minimised.
std::vector<std::string> updater_argv(bool minimized);

class TUpdateThread : public TLoggingThread {
 public:
  // run_once: the menu's check, one cycle without a wait. op_held: whoever made it
  // holds CS_OP and has turned the controls off for it (the job starter).
  explicit TUpdateThread(bool run_once, bool op_held = false);

  uint8_t Ok = 1;
  uint8_t RunOnce = 0;

  // Ends the resident wait at once and the thread after its cycle.
  void Stop();

  // On the window's thread: starts the updater in the program's place (hiding the
  // notification-area icon when the window is minimised). Returns only when it
  // could not be started, with the errno value (0 from a replacer that stands in
  // for a real one).
  int RunUpdater();

 protected:
  void Execute() override;

 private:
  // One check; false when the program was replaced by the updater.
  bool Check();
  void RunOperation(uint32_t operation);
  void SyncDisableControls();
  void SyncEnableControls();

  bool op_held_;
  std::atomic<bool> stop_{false};
};

// Start-up's resident instance, kept in update_thread and resumed at once.
void start_resident_update_thread();
// The menu's check, launched with CS_OP held and the controls off: a self-freeing
// run-once thread that gives both back when it ends. false when no thread could be
// made (the caller then gives them back).
bool launch_update_check();

}  // namespace brisko
