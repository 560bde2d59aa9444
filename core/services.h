#pragma once
// The parts of the program that the composition root (app/compose) builds, or a
// test or a tool in its place: each layer's state object and what the lower layers
// reach through an interface or a hook. Installed once; every layer finds its parts
// here. A part left empty is a part the program runs without (a tool, a test).
#include <cstdint>
#include <functional>
#include <string>

namespace brisko {

struct Globals;
struct SessionState;
class JobSlots;
class WindowServices;
class ShutdownService;
class JobStarter;
class SchedulerControl;
class ProcessReplacer;

struct Services {
  // The state of core, of the connection (protocol) and of the workers (jobs).
  Globals* globals = nullptr;
  SessionState* session = nullptr;
  JobSlots* job_slots = nullptr;

  // Where window work goes; never null (a do-nothing sink until a window is set).
  WindowServices* ws;

  // Shutdown with notice: the real one only in the program, a fake in tests.
  ShutdownService* shutdown = nullptr;

  // Through which every job is started (job_starter() reads it).
  JobStarter* starter = nullptr;

  // The scheduler that works through the schedule queue.
  SchedulerControl* scheduler = nullptr;

  // Puts the updater in the program's place; only the program itself may be replaced.
  ProcessReplacer* replacer = nullptr;

  // Deletes the oldest full copy of the definition whose history is backups_path,
  // on the server and from the history (the deletion worker in its oldest-full
  // mode), unless it is the copy of running_chain, and returns when it has ended:
  // false when nothing was deleted, which ends the pruning.
  std::function<bool(const std::string& backups_path, uint64_t running_chain)> delete_oldest_full;

  // Mails a backup's report (its subject and the text the run logged for it) in
  // place of the mail through the server; tests keep the mails here.
  std::function<void(const std::string& subject, const std::string& report)> send_report_mail;

  // Switches the remote-launch listener on, last of start-up.
  std::function<void()> remote_launch_switch_on;

  // Starts the resident update thread, as start-up ends.
  std::function<void()> start_update_thread;

  Services();
};

// The installed parts. Start-up (or a test) builds them and installs them; without
// any, an empty set whose state objects each layer makes on first use.
Services& services();
void install_services(Services* installed);

}  // namespace brisko
