/*
 * Lays out the backup wire and file formats: task entries, the names request built in a fixed
 * buffer, the statistics record and the resume point with its CRC-32 check. AnswerArrivals lets
 * item workers sleep on per-item conditions while the exchange reports answers in order.
 * PosFileWriter rewrites the resume file from offset 0 and reopens it when the path no longer
 * names the same file. BackupSession links each task entry to its block item once.
 */
#include "protocol/backup_block.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <zlib.h>

#include "codec/delta.h"
#include "codec/safe_file.h"
#include "codec/wire.h"
#include "core/bdef.h"
#include "platform/little_endian.h"

namespace brisko {

void encode_task_entry(const TaskEntry& e, uint8_t out[TASK_ENTRY_SIZE]) {
  out[0] = e.Action;
  // Bytes 1 to 3 are padding and are always written as zero.
  out[1] = out[2] = out[3] = 0;
  put_u32le(out + 4, e.Attributes);
  put_u32le(out + 8, e.Time);
}

void NameBlockState::Empty() {
  BlockCursor = NameBlock + NAME_BLOCK_HEAD;
  BlockFree = NAME_AREA_SIZE;
  BlockCount = 0;
}

bool NameBlockState::Fits(size_t path_length) const {
  // The +1 reserves the NUL, so a 3-byte path needs 4 free bytes.
  return BlockCount < MAX_BLOCK_NAMES && path_length + 1 <= static_cast<size_t>(BlockFree);
}

void NameBlockState::Add(const std::string& path) {
  NameLength = static_cast<int32_t>(path.size() + 1);
  std::memcpy(BlockCursor, path.c_str(), path.size() + 1);
  BlockCount += 1;
  BlockCursor += NameLength;
  BlockFree -= NameLength;
}

size_t NameBlockState::WriteHead() {
  // This is the head plus the names: an empty block has BlockFree 8183, so total is 9, and after
  // adding "/a" (3 bytes with its NUL) total is 12.
  const uint32_t total = static_cast<uint32_t>(NAME_BLOCK_SIZE) - static_cast<uint32_t>(BlockFree);
  put_u32le(NameBlock, total);
  // This is the command byte of the request layout given with NameBlockState.
  NameBlock[4] = 30;
  put_u32le(NameBlock + 5, static_cast<uint32_t>(BlockCount));
  return total;
}

std::vector<std::string> NameBlockState::Names() const {
  std::vector<std::string> out;
  const char* p = reinterpret_cast<const char*>(NameBlock + NAME_BLOCK_HEAD);
  for (int32_t i = 0; i < BlockCount; ++i) {
    out.emplace_back(p);
    p += out.back().size() + 1;
  }
  return out;
}

void AnswerArrivals::Expect() {
  std::lock_guard<std::mutex> lock(m_);
  in_ = 0;
  closed_ = false;
}

void AnswerArrivals::In(size_t n) {
  std::lock_guard<std::mutex> lock(m_);
  // Wakes only the items newly in, from the old in_ up to n-1. While in_ is SIZE_MAX no exchange
  // is expected, so the loop starts at n and wakes none.
  for (size_t i = in_ == SIZE_MAX ? n : in_; i < n; ++i) arrived_[i % MAX_BLOCK_NAMES].notify_all();
  in_ = n;
}

void AnswerArrivals::Close() {
  std::lock_guard<std::mutex> lock(m_);
  closed_ = true;
  for (std::condition_variable& cv : arrived_) cv.notify_all();
}

bool AnswerArrivals::Wait(size_t i) {
  std::unique_lock<std::mutex> lock(m_);
  // While in_ is still SIZE_MAX every index counts as in and Wait returns at once. After Close it
  // returns whether i arrived.
  arrived_[i % MAX_BLOCK_NAMES].wait(lock, [&] { return i < in_ || closed_; });
  return i < in_;
}

std::string encode_backup_stats(const BackupStats& s) {
  std::string out;
  // Layout: five u32 and a zero word up to 24, four u64 up to 56, nine counters and a zero word up
  // to 96, four u64 up to 128.
  for (uint32_t v : {s.LogStart, s.LogEnd, s.Operation, s.StartTime, s.EndTime, 0u}) out += u32le(v);
  for (uint64_t v : {s.SentAtStart, s.SentAtEnd, s.ReceivedAtStart, s.ReceivedAtEnd}) out += u64le(v);
  for (uint32_t v : {s.Dirs, s.Files, s.New, s.Different, s.Identical, s.DirsExcluded, s.FilesExcluded,
                     s.DirErrors, s.FileErrors, 0u})
    out += u32le(v);
  for (uint64_t v : {s.NewBytes, s.NewSentBytes, s.DeltaBytes, s.DeltaSentBytes}) out += u64le(v);
  // These two spare words end the record at 136 bytes; encode_pos_file writes the check mark and
  // CRC into them.
  out += u32le(0);
  out += u32le(0);
  return out;
}

BackupStats decode_backup_stats(const unsigned char* p) {
  BackupStats s;
  s.LogStart = get_u32le(p);
  s.LogEnd = get_u32le(p + 4);
  s.Operation = get_u32le(p + 8);
  s.StartTime = get_u32le(p + 12);
  s.EndTime = get_u32le(p + 16);
  s.SentAtStart = get_u64le(p + 24);
  s.SentAtEnd = get_u64le(p + 32);
  s.ReceivedAtStart = get_u64le(p + 40);
  s.ReceivedAtEnd = get_u64le(p + 48);
  uint32_t* counters[] = {&s.Dirs,          &s.Files,         &s.New,       &s.Different, &s.Identical,
                          &s.DirsExcluded,  &s.FilesExcluded, &s.DirErrors, &s.FileErrors};
  // The nine counters sit at 56, 60 and so on up to 88; the zero word at 92 is skipped.
  for (size_t i = 0; i < sizeof counters / sizeof counters[0]; ++i) *counters[i] = get_u32le(p + 56 + 4 * i);
  s.NewBytes = get_u64le(p + 96);
  s.NewSentBytes = get_u64le(p + 104);
  s.DeltaBytes = get_u64le(p + 112);
  s.DeltaSentBytes = get_u64le(p + 120);
  return s;
}

namespace {

// Where the point's check lies: the statistics' last two spare words.
constexpr size_t POS_CHECK_MARK = BACKUP_RECORD_SIZE + 128;
constexpr size_t POS_CHECK_SUM = BACKUP_RECORD_SIZE + 132;
constexpr size_t POS_HEAD = BACKUP_RECORD_SIZE + BACKUP_STATS_SIZE;

uint32_t pos_checksum(std::string point) {
  // The sum field is zeroed in this copy, so the CRC covers the point as it was before the sum
  // went in.
  std::memset(point.data() + POS_CHECK_SUM, 0, 4);
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(point.data()), static_cast<uInt>(point.size())));
}

bool is_backup_kind(uint32_t kind) { return kind == JOB_FULL || kind == JOB_INCREMENTAL; }

}  // namespace

std::string encode_pos_file(const BackupRecord& rec, const BackupStats& stats, const std::string& resume) {
  std::string out = encode_backup_record(rec) + encode_backup_stats(stats);
  out += resume;
  out += '\0';
  // Mark 1 says a check follows. It is set before the CRC is taken, so the CRC covers it.
  put_u32le(reinterpret_cast<uint8_t*>(out.data()) + POS_CHECK_MARK, 1);
  put_u32le(reinterpret_cast<uint8_t*>(out.data()) + POS_CHECK_SUM, pos_checksum(out));
  return out;
}

std::string decode_pos_file(const std::string& raw, PosPoint& out) {
  // A shorter point written over a longer one is followed by the longer one's tail
  // until the length is set: the point ends at its NUL.
  const size_t nul = raw.size() > POS_HEAD ? raw.find('\0', POS_HEAD) : std::string::npos;
  // The file is too short for the record and statistics, or no NUL follows the path, so the point
  // was cut off.
  if (nul == std::string::npos) return INCOMPLETE_FILE_TEXT;
  if (nul - POS_HEAD > BACKUP_PATH_MAX) return "ruta demasiado larga";
  const std::string point = raw.substr(0, nul + 1);
  const uint32_t mark = get_u32le(bytes_at(point, POS_CHECK_MARK));
  // Mark 0 is an earlier writer's file without a check, which passes on its parts alone. Any mark
  // above 1 is rejected.
  if (mark > 1 || (mark == 1 && get_u32le(bytes_at(point, POS_CHECK_SUM)) != pos_checksum(point)))
    return "suma de control errónea";
  out.Record = decode_backup_record(bytes_at(point, 0));
  out.Stats = decode_backup_stats(bytes_at(point, BACKUP_RECORD_SIZE));
  out.Resume = point.substr(POS_HEAD, nul - POS_HEAD);
  if (out.Record.ChainId == 0 || !is_backup_kind(static_cast<uint32_t>(out.Record.Type)) ||
      !is_backup_kind(out.Stats.Operation) || (!out.Resume.empty() && out.Resume[0] != '/'))
    return "contenido no válido";
  return {};
}

bool PosFileWriter::StillOpen(const std::string& path) const {
  struct stat st;
  // The open descriptor is still the file only while path names the same device and inode.
  return fd_ && ::stat(path.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_;
}

PosWrite PosFileWriter::Write(const std::string& path, const BackupRecord& rec, const BackupStats& stats,
                              const std::string& resume, int* err) {
  *err = 0;
  if (!StillOpen(path)) {
    // O_NOFOLLOW refuses a symbolic link as the last path component, and 0600 applies only when
    // the file is created.
    fd_.Reset(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    struct stat st;
    if (!fd_ || ::fstat(fd_.get(), &st) != 0) *err = errno;
    else if (!S_ISREG(st.st_mode)) *err = EINVAL;
    if (*err) {
      fd_.Reset();
      return PosWrite::CreateFailed;
    }
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    // size_ takes the existing file's length, so a longer point left from before is cut on the
    // first write.
    size_ = static_cast<uint64_t>(st.st_size);
  }
  const std::string content = encode_pos_file(rec, stats, resume);
  *err = pwrite_all(fd_.get(), content.data(), content.size(), 0);
  // Only a shorter point leaves a tail to cut; setting the length costs the file
  // system more than the write.
  if (!*err && content.size() < size_ && ::ftruncate(fd_.get(), static_cast<off_t>(content.size())) != 0)
    *err = errno;
  // size_ is set even after a failed write: the descriptor is then reset, so the next Write
  // reopens the file and reads its length again.
  size_ = content.size();
  if (!*err) return PosWrite::Ok;
  fd_.Reset();
  return PosWrite::WriteFailed;
}

BackupSession::BackupSession() {
  // The links are made once here; EmptyBlock resets the entries they point to but keeps the links.
  for (int i = 0; i < MAX_BLOCK_NAMES; ++i) BlockItems[i].Task = &TaskList[i];
}

void BackupSession::EmptyBlock() {
  Block.Empty();
  for (int i = 0; i < MAX_BLOCK_NAMES; ++i) {
    BlockItem& item = BlockItems[i];
    item.Answer = 0;
    item.StoredSize = 0;
    item.Body.reset();
    item.Unopened = ACTION_NONE;
    item.ErrorLine.clear();
    *item.Task = TaskEntry{};
  }
}

int64_t stored_size_for_delta(uint32_t stored_size) {
  return stored_size == UINT32_MAX ? DELTA_SIZE_UNKNOWN : static_cast<int64_t>(stored_size);
}

void format_temp_names(int i, BlockItem& item) {
  // For item 5 this gives tmp/5.sig and tmp/5.dlt; snprintf cuts the names to fit the 32-byte
  // buffers.
  std::snprintf(item.SigName, sizeof item.SigName, "tmp/%d.sig", i);
  std::snprintf(item.DltName, sizeof item.DltName, "tmp/%d.dlt", i);
}

}  // namespace brisko
