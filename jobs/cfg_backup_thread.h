#pragma once
// TCfgBackupThread: copies the program's configuration to the server, the regular
// files of "etc" and "etc/bdef" except the saved access password (LICENSE2). On
// its own (the menu's job: header, login, logout, closing line) or as a step inside
// the session of a backup or a deletion, whose worker waits for it and reads
// Failed and RetryWanted.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "jobs/cfg_thread.h"

namespace brisko {

class TCfgBackupThread : public TCfgThread {
 public:
  explicit TCfgBackupThread(bool standalone);

  // Run inside a backup: a failed upload is left to a new run of the backup.
  uint8_t InsideBackup = 0;
  // Inside a backup: a file upload failed; a new run of the backup may cure it.
  uint8_t RetryWanted = 0;

 protected:
  void Execute() override;
  std::optional<bool> ExchangeFailed() override;
  bool RetriesHere() override;
  void EndAborted() override;
  void LoggedInAgain() override;
  void EmptySlot() override;

 private:
  struct OutgoingFile {
    std::string name;  // wire name
    uint64_t size = 0;
  };
  // The files of a folder that a copy sends.
  static void ListDirectory(const std::string& folder, std::vector<OutgoingFile>& out);
  bool SendFiles();
  void LogCopyLine();

  std::string sending_;    // the file being sent
  std::string last_sent_;  // the last file sent whole
};

// A name of "etc" or "etc\bdef" names the saved access password file: the same
// file as the parameter LICENSE2 names, however either path is written.
bool is_saved_password_file(const std::string& wire_name);

// Runs a configuration backup inside the session of another job's worker, in the
// cfg_backup_thread slot, and returns it ended (its Failed and RetryWanted set).
std::unique_ptr<TCfgBackupThread> run_config_backup_step(bool inside_backup);

// The menu's configuration backup, launched with CS_OP held and the controls off: a
// self-freeing worker in its slot. false when none could be made.
bool launch_config_backup();

}  // namespace brisko
