#pragma once
// RestoreListRecord: one entry of a listing as the server frames it and as the list
// file keeps it: u64 VersionId, u64 BackupStamp, u32 Size, u32 Attributes, u32 Time,
// u8 HasChildren, the path and its NUL, then u32 TotalLength (the whole record,
// this word included). Little-endian. Both ends of the wire use these.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <sys/types.h>
#include <string>

namespace brisko {

// One entry of a listing.
struct RestoreItem {
  std::string Path;  // absolute; a folder's ends in '/'
  uint64_t VersionId = 0;
  uint64_t BackupStamp = 0;
  uint32_t Size = 0;
  uint32_t Attributes = 0;
  uint32_t Time = 0;
  uint8_t HasChildren = 0;

  bool IsFolder() const { return !Path.empty() && Path.back() == '/'; }
};

constexpr size_t RESTORE_RECORD_FIXED = 29;  // the fields before the path
// The smallest record holds a one-byte path; the longest any reader takes is 8192.
// A longer one is kept in the list file for its reader to skip; one longer than
// RESTORE_RECORD_WIRE_MAX is no record of a listing at all.
constexpr size_t RESTORE_RECORD_MIN = RESTORE_RECORD_FIXED + 2 + 4;
constexpr size_t RESTORE_RECORD_MAX = 8192;
constexpr size_t RESTORE_RECORD_WIRE_MAX = 65536;

// The record of an item; empty when it would be longer than RESTORE_RECORD_MAX or
// its path is empty or holds a NUL.
std::string encode_restore_record(const RestoreItem& item);

// Reads a whole record of len bytes: its TotalLength must be len and its path must
// end with the one NUL right before that word. false for anything else.
bool decode_restore_record(const uint8_t* record, size_t len, RestoreItem* item);

// The list file's last record: its TotalLength is the file's last four bytes.
enum class ListRecordRead {
  Ok,        // *item filled, *start where the record begins
  TooLong,   // a TotalLength above RESTORE_RECORD_MAX; *start where it begins
  Damaged,   // a length that does not fit the file or the smallest record, or a broken record
  ReadError  // errno set
};
ListRecordRead read_last_restore_record(FILE* list, RestoreItem* item, off_t* start);

// A path from the server that may be restored: absolute, with no "." or ".."
// component.
bool restore_path_acceptable(const std::string& path);

}  // namespace brisko
