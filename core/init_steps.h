#pragma once
// Start-up: the program folder, the single instance, the parameter file and the
// process-wide state, in their order, before the message loop runs.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/globals.h"
#include "core/sched_entry.h"
#include "platform/single_instance.h"

namespace brisko {

// Name of the lock that keeps one running program per program folder.
constexpr const char* INSTANCE_LOCK_NAME = "BriskoKVT-088FA840-B10D-11D3-BC36-006067709674";

// What start-up asks of the main window between its steps; the Qt window
// implements it, tests pass a recorder (every method is pure, so neither can miss
// one).
class StartupWindow {
 public:
  virtual ~StartupWindow() = default;
  virtual void Maximize() = 0;
  virtual void LayOut() = 0;
  // NOD32_SCAN 0 hides the antivirus controls.
  virtual void ApplyNod32(int nod32_scan) = 0;
  virtual void ShowDefinitionPage() = 0;
  // true keeps the rich (coloured) status window, false the plain one; the kept
  // one is cleared.
  virtual void ChooseLogControl(bool rich) = 0;
  virtual void HideMainWindow() = 0;
};

// The whole sequence. A second instance, a parameter-file error or a failed
// allocation end the process here.
void init_steps(int argc, char** argv, StartupWindow& window);

// The program folder: the folder of argv0 (absolute); for the installed client
// itself, the user's own folder, made with its links when missing. A folder that
// cannot be made stops the start (exit code 1).
std::string choose_program_dir(const char* argv0, const char* xdg_data_home, const char* home);

// Makes choose_program_dir's folder the program folder and the working directory.
// false when the working directory could not be changed (paths still work: they
// are joined with the program folder).
bool chdir_to_program_dir(const char* argv0);

// Without the parameter file the start stops (exit code 1), naming the account's
// files that are missing and where they go.
void check_account_files();

// Takes the program folder's instance lock.
InstanceLock take_single_instance();
// take_single_instance; a second program gets the warning box and exit code 0, a
// lock file that cannot be made a fatal error (exit code 1).
void check_single_instance(StartupWindow& window);

void init_globals();
void load_user_identity();

// One entry of the schedule queue file, as start-up reads it.
using SchedEntryImage = SchedEntry;

// The missed-runs dialog's node for one entry.
MissedRun missed_run_node(const SchedEntryImage& entry, const std::string& def_name);

// Lists into g().missed_runs the entries of the schedule queue file that were due
// before now, and sets g().missed_runs_pending when there is one. name_by_id gives
// a definition's name from its id.
void load_missed_events(int32_t now, const std::function<std::string(uint32_t)>& name_by_id);
// The same at the present time, with the definitions' names.
void load_missed_events();

// The four numbers of a version text "major.minor.release.build" (a missing number is 0).
void parse_version(const std::string& text, uint32_t out[4]);
void read_own_version();

// The program starts hidden (notification area, or minimised) when it got an
// argument, no scheduled run was missed, and both the key store and the saved
// access password exist.
bool decide_hidden_start(int argc, bool missed_runs_pending, bool license1_exists, bool license2_exists);
bool hidden_start_wanted(int argc);
// The hidden start's own steps besides hiding the window: the key store is opened
// with the saved password and the schedule queue rebuilt, so the first activation
// has nothing left to do.
void hidden_start_steps();

// The banner framed by two lines of 98 "-" (window only).
std::string banner_text();
void write_banner();

// Steps start-up runs. The listener and the update thread belong to the jobs layer:
// their steps run what the program installed in its services and do nothing where
// nothing is installed (tests, so no resident check runs).
void start_remote_launch_listener();
void start_update_thread();
void create_sched_queue();
void create_current_bdef();
void hidden_start_unlock_key_store();
void hidden_start_rebuild_schedule_queue();
std::string definition_name_by_id(uint32_t def_id);

}  // namespace brisko
