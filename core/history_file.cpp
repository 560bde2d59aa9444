/*
 * Reads and writes the fixed 40-byte history records. Every whole-file read judges the file by
 * whole records only. A trailing fragment is left undecoded and reported as torn. Each edit builds
 * the new content in memory and hands it to replace_file.
 */
#include "core/history_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "codec/safe_file.h"
#include "platform/little_endian.h"

namespace brisko {

namespace {

// An offset that is off a record boundary, or past the last whole record, is refused: found stays
// false and nothing is written.
RecordEdit replace_record_at(const std::string& path, const RecordFile<BackupRecord>& h, size_t offset,
                             const BackupRecord& r) {
  RecordEdit edit;
  edit.torn = h.torn();
  if (offset % BACKUP_RECORD_SIZE != 0 || offset + BACKUP_RECORD_SIZE > h.good_end) return edit;
  edit.found = true;
  // Cutting at good_end drops any torn tail from the rewritten file.
  std::string content = h.raw.substr(0, h.good_end);
  content.replace(offset, BACKUP_RECORD_SIZE, encode_backup_record(r));
  edit.write_error = replace_file(path, content);
  return edit;
}

}  // namespace

std::string encode_backup_record(const BackupRecord& r) {
  std::string out;
  // The field offsets are 0, 8, 16, 20, 24 and 32, the same ones decode_backup_record reads.
  out += u64le(r.ChainId);
  out += u64le(r.BackupId);
  out += u32le(static_cast<uint32_t>(r.Type));
  out += u32le(static_cast<uint32_t>(r.Interrupted));
  out += u64le(r.StartStamp);
  out += u64le(r.EndStamp);
  return out;
}

BackupRecord decode_backup_record(const unsigned char* p) {
  BackupRecord r;
  r.ChainId = get_u64le(p);
  r.BackupId = get_u64le(p + 8);
  // A negative Type or Interrupted value round-trips through the unsigned word.
  r.Type = static_cast<int32_t>(get_u32le(p + 16));
  r.Interrupted = static_cast<int32_t>(get_u32le(p + 20));
  r.StartStamp = get_u64le(p + 24);
  r.EndStamp = get_u64le(p + 32);
  return r;
}

RecordFile<BackupRecord> read_history(const std::string& path) {
  RecordFile<BackupRecord> h;
  h.error = read_whole_file(path, h.raw);
  if (h.error) {
    h.raw.clear();
    return h;
  }
  // For example, a 100-byte file gives good_end 80, so two records are decoded. The 20 torn bytes
  // stay in raw.
  h.good_end = h.raw.size() - h.raw.size() % BACKUP_RECORD_SIZE;
  for (size_t off = 0; off < h.good_end; off += BACKUP_RECORD_SIZE)
    h.records.push_back(decode_backup_record(bytes_at(h.raw, off)));
  return h;
}

RecordRead read_backup_record(const std::string& path, int64_t offset, BackupRecord& out) {
  RecordRead rd;
  // A single positioned read. out is changed only when all 40 bytes arrive.
  FdGuard fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    rd.error = errno;
    return rd;
  }
  rd.opened = true;
  unsigned char buf[BACKUP_RECORD_SIZE];
  ssize_t n = pread(fd.get(), buf, sizeof buf, offset);
  if (n != static_cast<ssize_t>(sizeof buf)) {
    rd.error = n < 0 ? errno : 0;
    return rd;
  }
  out = decode_backup_record(buf);
  rd.ok = true;
  return rd;
}

RecordEdit rewrite_last_backup_record(const std::string& path, const BackupRecord& r) {
  auto h = read_history(path);
  if (h.error) return RecordEdit{h.error, 0, false, false};
  if (h.records.empty()) return RecordEdit{0, 0, false, h.torn()};
  // The last whole record begins one record before good_end. For example, good_end 120 gives
  // offset 80.
  return replace_record_at(path, h, h.good_end - BACKUP_RECORD_SIZE, r);
}

RecordEdit remove_backup_chain(const std::string& path, uint64_t chain_id) {
  RecordEdit edit;
  std::string raw;
  edit.read_error = read_whole_file(path, raw);
  if (edit.read_error) return edit;
  edit.torn = raw.size() % BACKUP_RECORD_SIZE != 0;
  // Only the first run of consecutive records of the chain goes.
  size_t from = 0, to = 0;
  // from ends just before the chain's first record and to just after its last consecutive one. For
  // chains A, B, B, A with chain B, from = 40 and to = 120.
  for (size_t off = 0; off + BACKUP_RECORD_SIZE <= raw.size(); off += BACKUP_RECORD_SIZE) {
    if (get_u64le(bytes_at(raw, off)) == chain_id) {
      edit.found = true;
      to = off + BACKUP_RECORD_SIZE;
    } else if (edit.found) {
      break;
    } else {
      from = off + BACKUP_RECORD_SIZE;
    }
  }
  if (!edit.found) return edit;
  // substr(to) runs to the raw end, so a torn tail is kept, and so are later records of the same
  // chain.
  edit.write_error = replace_file(path, raw.substr(0, from) + raw.substr(to));
  return edit;
}

}  // namespace brisko
