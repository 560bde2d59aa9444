#pragma once
// The exchanges of a restore session: the listings (53, 55) into the list file, a
// stored version whole (51), and by delta against the local copy (50, run by 54,
// which falls back to 51). Each runs on a TCommThread, on the job's RestoreRequest.
#include <cstdint>
#include <cstdio>
#include <string>

#include "core/restore_tree.h"
#include "platform/file_io.h"
#include "protocol/comm_thread.h"

namespace brisko {

struct RestoreRequest {
  uint32_t DefId = 0;
  uint64_t ChainId = 0;
  uint64_t BackupId = 0;
  std::string Prefix;  // of a listing
  // The entry a file restore (50, 51, 54) brings back, and where it goes.
  const RestoreItem* Item = nullptr;
  std::string DestPath;
  // The destination folder DestPath lies below; the folders between are walked
  // from it and never followed as links.
  std::string DestRoot;
  // Bodies refused for growing past what their entry can hold, counted by the
  // exchanges. A refused exchange that failed left the rest of its body unread:
  // its connection is out of step.
  uint32_t RefusedBodies = 0;
  // Entries whose local file failed (a full disk, a folder that cannot be written):
  // errors of the job. One that failed while its body was transferred ended its
  // exchange with the connection out of step; one that failed when its file was
  // opened, closed or put in place ended it with the connection in step.
  uint32_t LocalFailures = 0;
};

// The list, signature and delta files under the program folder.
std::string restore_list_path(const Globals& globals);
std::string restore_signature_path(const Globals& globals);
std::string restore_delta_path(const Globals& globals);

void get_restore_list(TCommThread& t, RestoreRequest& r);       // 53
void get_restore_list_op55(TCommThread& t, RestoreRequest& r);  // 55
void restore_file_full(TCommThread& t, RestoreRequest& r);      // 51
void restore_file(TCommThread& t, RestoreRequest& r);           // 54: 50, then 51 when it did not restore

// How a delta restore ended: restored (or a destination that could not be opened or
// written, which no whole-file attempt would cure), failed with the connection still
// in step, or failed with the connection lost or out of step.
enum class DeltaEnd { Done, Failed, Broken };
DeltaEnd restore_file_delta(TCommThread& t, RestoreRequest& r);  // 50

// A restored body is written beside its destination, into a file named
// ".brisko-restore-XXXXXX.part", and put in its place once the server has
// confirmed it. A killed restore leaves such files; the next start or restore
// removes those it listed (restore_parts.h), and nothing else so named.
bool is_restore_temp_name(const std::string& name);

// The permission bits a restore may give: whatever the server says, no set-user-id,
// set-group-id or sticky bit, and nothing writable by group or others.
constexpr uint32_t RESTORED_MODE_BITS = 0755;

// Applies a stored attribute word to the open file or folder fd: the permission
// bits when present (within RESTORED_MODE_BITS), else the read-only bit. false when
// the change failed (errno set).
bool apply_restored_attributes(int fd, uint32_t attributes);

// Opens the folder of path (everything before its last '/') below root, which must
// exist, walking down from root one folder at a time; with create, missing folders
// are made. A component below root that is not a real folder (a symbolic link
// included) refuses it: empty, with errno set.
FdGuard open_restore_folder(const std::string& root, const std::string& path, bool create);
// The same, for the folders alone: true when they all are there.
bool make_restore_dirs(const std::string& root, const std::string& path);

}  // namespace brisko
