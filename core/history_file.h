#pragma once
// A definition's history file ("name.backups"): BackupRecords with no header,
// oldest first; the last record is the latest backup. The resume file starts with
// the record of the interrupted backup. Usable from any thread (the backup,
// restore and deletion workers read and write through these): nothing here touches
// the window. Every rewrite goes beside the file and is renamed over it; an append
// that fails is cut back.
#include <cstdint>
#include <string>

#include "codec/record_file.h"

namespace brisko {

// One backup of a definition: the unit of the history file, the resume file and
// the backup in progress. 40 bytes little-endian on disk.
struct BackupRecord {
  uint64_t ChainId = 0;
  uint64_t BackupId = 0;
  int32_t Type = 0;  // 1 full, 2 incremental
  int32_t Interrupted = 0;
  uint64_t StartStamp = 0;
  uint64_t EndStamp = 0;
};
static_assert(sizeof(BackupRecord) == 40);

constexpr uint32_t BACKUP_RECORD_SIZE = 40;

// BackupRecord as its 40 stored bytes, and back.
std::string encode_backup_record(const BackupRecord& r);
BackupRecord decode_backup_record(const unsigned char* p);

// The whole history, oldest first; record i stands at offset i * 40.
RecordFile<BackupRecord> read_history(const std::string& path);

// One read of the 40-byte record at offset. A failure to open leaves opened false;
// error is the errno, 0 when the file ends inside the record (see read_error_text).
struct RecordRead {
  bool opened = false;
  bool ok = false;
  int error = 0;
};
RecordRead read_backup_record(const std::string& path, int64_t offset, BackupRecord& out);

// Writes r over the last whole record; found is false for an empty history.
RecordEdit rewrite_last_backup_record(const std::string& path, const BackupRecord& r);
// Cuts the first run of consecutive records of the chain; found is false (and the
// file untouched) when no record of the chain is there.
RecordEdit remove_backup_chain(const std::string& path, uint64_t chain_id);

}  // namespace brisko
