#pragma once
// What the backup wire operations share with the backup run: the block of names
// (laid out as the names request), the task list with one entry per name, the
// per-name state of a block, the run's statistics and the resume file.
#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/globals.h"
#include "core/job_requests.h"  // the operations of a TBackupThread (JOB_FULL ...)
#include "platform/file_io.h"

namespace brisko {


// Action codes of a task entry; the server receives them unchanged.
enum BackupAction : uint8_t {
  ACTION_NONE = 0,  // not decided yet
  ACTION_ERROR = 2,
  ACTION_EXISTS = 9,
  ACTION_FULL = 21,
  ACTION_DELTA = 22,
  ACTION_IDENTICAL = 23,
  ACTION_DIRECTORY = 24,
  ACTION_OPEN_ERROR = 100,
};

constexpr size_t NAME_BLOCK_SIZE = 8192;
constexpr size_t NAME_BLOCK_HEAD = 9;  // u32 TotalLength, u8 command, u32 count
constexpr int32_t NAME_AREA_SIZE = static_cast<int32_t>(NAME_BLOCK_SIZE - NAME_BLOCK_HEAD);  // 8183
constexpr int32_t MAX_BLOCK_NAMES = 64;
constexpr size_t TASK_ENTRY_SIZE = 12;
constexpr size_t BACKUP_STATS_SIZE = 136;
// Longest path the stored formats hold (without its NUL).
constexpr size_t BACKUP_PATH_MAX = 259;

// One entry of the task list, 12 bytes on the wire: u8 Action, 3 zero bytes,
// u32 Attributes, u32 Time (seconds since 1970), little-endian.
struct TaskEntry {
  uint8_t Action = ACTION_NONE;
  uint32_t Attributes = 0;
  uint32_t Time = 0;
};
void encode_task_entry(const TaskEntry& e, uint8_t out[TASK_ENTRY_SIZE]);

// A stored version's signature, or a delta, is kept in memory up to this size (files
// up to about 10 MiB); a larger one goes to the item's temporary file.
constexpr size_t ITEM_IN_MEMORY_MAX = 64 * 1024;

// Name i of a block. SigName and DltName are "tmp/<i>.sig" and "tmp/<i>.dlt" under
// the program folder, so the same names serve every block.
struct BlockItem {
  uint8_t Answer = 0;
  uint32_t StoredSize = 0;
  char SigName[32] = {};
  char DltName[32] = {};
  // The stored version's signature, unless it is in the file SigName.
  std::vector<uint8_t> Signature;
  bool SignatureInFile = false;
  TaskEntry* Task = nullptr;
  // The body announced by the task list, opened before the list is sent.
  FilePtr Body;
  // The action (whole file or delta) whose body could not be opened: the item then
  // goes as ACTION_OPEN_ERROR.
  uint8_t Unopened = ACTION_NONE;
  // Why the item cannot be sent (its red line), when it cannot.
  std::string ErrorLine;
};

// The block of names, laid out as the names request itself: u32 TotalLength, u8 30,
// u32 N, then N paths each ending in NUL; at most 64 names and 8183 bytes of names.
struct NameBlockState {
  uint8_t NameBlock[NAME_BLOCK_SIZE] = {};
  uint8_t* BlockCursor = NameBlock + NAME_BLOCK_HEAD;
  int32_t BlockFree = NAME_AREA_SIZE;
  int32_t BlockCount = 0;
  int32_t NameLength = 0;

  void Empty();
  // Whether a path of this length (NUL not counted) still fits the block.
  bool Fits(size_t path_length) const;
  // Copies the path with its NUL at the cursor; the caller checked Fits.
  void Add(const std::string& path);
  // The request as it goes on the wire before enciphering: the head filled in.
  size_t WriteHead();
  // The names gathered so far, in order.
  std::vector<std::string> Names() const;
};

// How many of a block's answers are in, told by the exchange as each one comes, so
// that an item's analysis can start while the server still answers the later ones.
class AnswerArrivals {
 public:
  // None in, more to come.
  void Expect();
  // Answers [0, n) are in.
  void In(size_t n);
  // No more come: the exchange ended, with every answer or not.
  void Close();
  // Waits for answer i: true once it is in, false when it never will be.
  bool Wait(size_t i);

 private:
  std::mutex m_;
  // One for each item, so an answer wakes only the thread waiting for it.
  std::condition_variable arrived_[MAX_BLOCK_NAMES];
  // Until an exchange is expected, every answer counts as in.
  size_t in_ = SIZE_MAX;
  bool closed_ = true;
};

// BackupStats, 136 bytes little-endian in the resume file.
struct BackupStats {
  uint32_t LogStart = 0;
  uint32_t LogEnd = 0;
  uint32_t Operation = 0;
  uint32_t StartTime = 0;
  uint32_t EndTime = 0;
  uint64_t SentAtStart = 0;
  uint64_t SentAtEnd = 0;
  uint64_t ReceivedAtStart = 0;
  uint64_t ReceivedAtEnd = 0;
  uint32_t Dirs = 0;
  uint32_t Files = 0;
  uint32_t New = 0;
  uint32_t Different = 0;
  uint32_t Identical = 0;
  uint32_t DirsExcluded = 0;
  uint32_t FilesExcluded = 0;
  uint32_t DirErrors = 0;
  uint32_t FileErrors = 0;
  uint64_t NewBytes = 0;
  uint64_t NewSentBytes = 0;
  uint64_t DeltaBytes = 0;
  uint64_t DeltaSentBytes = 0;
};
std::string encode_backup_stats(const BackupStats& s);
BackupStats decode_backup_stats(const unsigned char* p);

// The resume file: the BackupRecord, the BackupStats and the resume path with its
// NUL. Two spare words of the statistics carry a check of the point (1, then the
// CRC-32 of the point with that word zero), so a point written half is known.
std::string encode_pos_file(const BackupRecord& rec, const BackupStats& stats, const std::string& resume);
// A resume point read back.
struct PosPoint {
  BackupRecord Record;
  BackupStats Stats;
  std::string Resume;
};
// The point a resume file holds; empty when it holds one that can be trusted, else
// why not (a file cut short, a failed check, parts that cannot be). A file of an
// earlier writer, without the check, is taken on its parts alone.
std::string decode_pos_file(const std::string& raw, PosPoint& out);
enum class PosWrite { Ok, CreateFailed, WriteFailed };

// Writes a run's resume points, one after each item. The file stays open and each
// point goes over the last in one write from its start, then, when the point is
// shorter than the file, the length is set: a point is at most a few hundred
// bytes, so a run killed mid-write still leaves one whole point, and a shorter
// point over a longer one is read up to its NUL until the length follows. A
// temporary file renamed over the point per item cost more than the item itself
// (the file system flushes a file renamed over another). The file is opened again
// when it was removed or replaced since.
class PosFileWriter {
 public:
  PosWrite Write(const std::string& path, const BackupRecord& rec, const BackupStats& stats,
                 const std::string& resume, int* err);

 private:
  bool StillOpen(const std::string& path) const;
  FdGuard fd_;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  // The file's length after the last write.
  uint64_t size_ = 0;
};

// Everything a backup run and its exchanges work on besides the connection. The
// backup thread owns it and hands it to each of its exchanges.
struct BackupSession {
  uint32_t Operation = JOB_FULL;
  // The definition's files and the text of the definition box.
  std::string BackupsPath;
  std::string PosPath;
  std::string DefinitionText;
  // The definition's id on the server, looked up by name once logged in.
  uint32_t current_def_id = 0;
  // The record of the copy being made, as the history holds it once opened.
  BackupRecord current_backup;
  // Full copies in the definition's history; the run counts the one it makes.
  uint32_t full_copy_count = 0;
  // The warning of a nearly used-up quota was given in this run.
  bool quota_warned = false;

  uint64_t rotation_chain_id = 0;
  BackupStats backup_stats;
  // An item the server did not confirm: the resume point stays before it for the
  // rest of the run, so a continued copy sends it again.
  bool ResumeHeld = false;
  // Files whose own read failed in the middle of their body: errors of the run
  // already counted, which its later attempts pass over.
  std::set<std::string> FailedFiles;
  FilePtr backups_file;  // open "r+b" from op 11 to the end of the walk
  PosFileWriter PosWriter;
  // Items the server already holds in a continued copy (answer 9) are counted as
  // copied: an earlier attempt sent them, and their confirmation never came. Not
  // while the walk goes again over items its counters may already hold.
  bool CountExisting = false;
  // The server answered the opening of the copy (op 10, 11 or 13) with a refusal.
  bool OpeningRefused = false;
  // The chain the refused opening built on (an increment or a continuation); 0 when
  // it asked for a new one.
  uint64_t RefusedChain = 0;
  // Beside the definition's files while every attempt of its last run was refused
  // at the opening: the next run starts a new full copy that replaces none.
  std::string RefusedPath;

  NameBlockState Block;
  TaskEntry TaskList[MAX_BLOCK_NAMES];
  BlockItem BlockItems[MAX_BLOCK_NAMES];
  AnswerArrivals Arrivals;

  BackupSession();
  BackupSession(const BackupSession&) = delete;
  BackupSession& operator=(const BackupSession&) = delete;
  // Empties the block; the task pointers stay.
  void EmptyBlock();
};

// The stored version's size as the delta's identical test takes it: the server
// sends a u32, which stands for every size from 4 GiB - 1 on when it is all ones.
int64_t stored_size_for_delta(uint32_t stored_size);

// The program-relative temporary names of item i ("tmp\%d.sig", "tmp\%d.dlt").
void format_temp_names(int i, BlockItem& item);

}  // namespace brisko
