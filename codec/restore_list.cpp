/*
 * Encodes, decodes and finds restore-list records, and checks paths sent by the server. The
 * TotalLength word at the end of each record lets a reader find the last record from the end of
 * the file without scanning forward.
 */
#include "codec/restore_list.h"

#include <cstring>

#include "codec/wire.h"

namespace brisko {

std::string encode_restore_record(const RestoreItem& item) {
  // The fixed fields, the path, its NUL and the length word: a path "/a" gives 29 + 2 + 1 + 4 = 36
  // bytes.
  const size_t total = RESTORE_RECORD_FIXED + item.Path.size() + 1 + 4;
  if (item.Path.empty() || item.Path.find('\0') != std::string::npos || total > RESTORE_RECORD_MAX) return {};
  // The string starts zero-filled, so the NUL after the path is already in place.
  std::string out(total, '\0');
  auto* p = reinterpret_cast<uint8_t*>(out.data());
  put_u64le(p, item.VersionId);
  put_u64le(p + 8, item.BackupStamp);
  put_u32le(p + 16, item.Size);
  put_u32le(p + 20, item.Attributes);
  put_u32le(p + 24, item.Time);
  p[28] = item.HasChildren;
  std::memcpy(p + RESTORE_RECORD_FIXED, item.Path.data(), item.Path.size());
  put_u32le(p + total - 4, static_cast<uint32_t>(total));
  return out;
}

bool decode_restore_record(const uint8_t* record, size_t len, RestoreItem* item) {
  if (len < RESTORE_RECORD_MIN || len > RESTORE_RECORD_MAX) return false;
  if (get_u32le(record + len - 4) != len) return false;
  // This is what remains after the fixed fields, the NUL and the length word: the smallest record,
  // 35 bytes, leaves a one-byte path.
  const size_t path_len = len - RESTORE_RECORD_FIXED - 5;
  const uint8_t* path = record + RESTORE_RECORD_FIXED;
  if (path[path_len] != 0 || std::memchr(path, 0, path_len) != nullptr) return false;
  item->VersionId = get_u64le(record);
  item->BackupStamp = get_u64le(record + 8);
  item->Size = get_u32le(record + 16);
  item->Attributes = get_u32le(record + 20);
  item->Time = get_u32le(record + 24);
  item->HasChildren = record[28];
  item->Path.assign(reinterpret_cast<const char*>(path), path_len);
  return true;
}

ListRecordRead read_last_restore_record(FILE* list, RestoreItem* item, off_t* start) {
  // This moves the file position, so callers must not rely on where it was.
  if (::fseeko(list, 0, SEEK_END) != 0) return ListRecordRead::ReadError;
  const off_t size = ::ftello(list);
  if (size < 0) return ListRecordRead::ReadError;
  if (size < 4) return ListRecordRead::Damaged;
  uint8_t word[4];
  if (::fseeko(list, size - 4, SEEK_SET) != 0 || std::fread(word, 1, 4, list) != 4) return ListRecordRead::ReadError;
  const uint32_t len = get_u32le(word);
  // len is checked against the file size before anything is read, so a corrupt word cannot seek
  // before the start of the file.
  if (len < RESTORE_RECORD_MIN || len > size) return ListRecordRead::Damaged;
  if (len > RESTORE_RECORD_MAX) {
    *start = size - len;
    return ListRecordRead::TooLong;
  }
  uint8_t record[RESTORE_RECORD_MAX];
  if (::fseeko(list, size - len, SEEK_SET) != 0 || std::fread(record, 1, len, list) != len)
    return ListRecordRead::ReadError;
  if (!decode_restore_record(record, len, item)) return ListRecordRead::Damaged;
  *start = size - len;
  return ListRecordRead::Ok;
}

bool restore_path_acceptable(const std::string& path) {
  if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) return false;
  size_t start = 1;
  // The <= also visits the part after a final slash. Empty parts pass, so "/a/../b" fails on ".."
  // while "/a/b/" and "//a" pass.
  while (start <= path.size()) {
    size_t cut = path.find('/', start);
    if (cut == std::string::npos) cut = path.size();
    std::string part = path.substr(start, cut - start);
    if (part == "." || part == "..") return false;
    start = cut + 1;
  }
  return true;
}

}  // namespace brisko
