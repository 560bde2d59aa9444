/*
 * Turns a definition's schedule record into its 208-byte image and back, and reads or replaces the
 * schedule file. Encoding writes each field at a fixed offset into a zero-filled buffer, so the
 * gaps between fields stay zero, and decoding reads the same offsets. Reading sorts the file by
 * its size before anything is decoded.
 */
#include "core/sched_record.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "codec/safe_file.h"
#include "platform/little_endian.h"

namespace brisko {

namespace {

// Writes a double's 64-bit pattern, low byte first, into an already-sized buffer at offset at; it
// never grows out.
void put_f64(std::string& out, size_t at, double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  for (int i = 0; i < 8; ++i) out[at + i] = static_cast<char>(bits >> (8 * i));
}

double get_f64(const unsigned char* p) {
  uint64_t bits = get_u64le(p);
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

void put_bytes(std::string& out, size_t at, const uint8_t* from, size_t n) {
  for (size_t i = 0; i < n; ++i) out[at + i] = static_cast<char>(from[i]);
}

}  // namespace

std::string encode_schedule(const ScheduleRecord& r) {
  // The buffer is pre-sized and zero-filled. The fields end exactly at byte 208 (IncrDay is
  // 177..207), and bytes 1-7, 27-31, 117-119 and 121-127 stay zero.
  std::string out(SCHEDULE_RECORD_SIZE, '\0');
  out[0] = static_cast<char>(r.OnceEnabled);
  put_f64(out, 8, r.OnceDate);
  put_f64(out, 16, r.OnceTime);
  out[24] = static_cast<char>(r.OnceFull);
  out[25] = static_cast<char>(r.OnceIncr);
  out[26] = static_cast<char>(r.OnceShutDown);
  put_bytes(out, 32, r.DayEnabled, 7);
  // Seven day times of 8 bytes each fill bytes 40..95, just before DayFull.
  for (int d = 0; d < 7; ++d) put_f64(out, 40 + 8 * d, r.DayTime[d]);
  put_bytes(out, 96, r.DayFull, 7);
  put_bytes(out, 103, r.DayIncr, 7);
  put_bytes(out, 110, r.DayShutDown, 7);
  out[120] = static_cast<char>(r.MonthlyEnabled);
  put_f64(out, 128, r.MonthlyFullTime);
  out[136] = static_cast<char>(r.MonthlyFullShutDown);
  put_bytes(out, 137, r.FullDay, 31);
  put_f64(out, 168, r.MonthlyIncrTime);
  out[176] = static_cast<char>(r.MonthlyIncrShutDown);
  put_bytes(out, 177, r.IncrDay, 31);
  return out;
}

ScheduleRecord decode_schedule(const unsigned char* p) {
  ScheduleRecord r;
  r.OnceEnabled = p[0];
  r.OnceDate = get_f64(p + 8);
  r.OnceTime = get_f64(p + 16);
  r.OnceFull = p[24];
  r.OnceIncr = p[25];
  r.OnceShutDown = p[26];
  std::memcpy(r.DayEnabled, p + 32, 7);
  for (int d = 0; d < 7; ++d) r.DayTime[d] = get_f64(p + 40 + 8 * d);
  std::memcpy(r.DayFull, p + 96, 7);
  std::memcpy(r.DayIncr, p + 103, 7);
  std::memcpy(r.DayShutDown, p + 110, 7);
  r.MonthlyEnabled = p[120];
  r.MonthlyFullTime = get_f64(p + 128);
  r.MonthlyFullShutDown = p[136];
  std::memcpy(r.FullDay, p + 137, 31);
  r.MonthlyIncrTime = get_f64(p + 168);
  r.MonthlyIncrShutDown = p[176];
  std::memcpy(r.IncrDay, p + 177, 31);
  return r;
}

ScheduleFile read_schedule_file(const std::string& path) {
  ScheduleFile f;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    // A file that cannot be examined, including one that does not exist, is StatFailed.
    f.state = ScheduleFileState::StatFailed;
    f.error = errno ? errno : EIO;
    return f;
  }
  // An empty file is no schedule, so the state stays Empty.
  if (st.st_size == 0) return f;
  if (st.st_size != static_cast<off_t>(SCHEDULE_RECORD_SIZE)) {
    f.state = ScheduleFileState::WrongSize;
    return f;
  }
  std::string raw;
  if (int err = read_whole_file(path, raw)) {
    f.state = ScheduleFileState::ReadFailed;
    f.error = err;
    return f;
  }
  // The size is checked again on what was read: the file may have changed since.
  if (raw.empty()) return f;
  if (raw.size() != SCHEDULE_RECORD_SIZE) {
    f.state = ScheduleFileState::WrongSize;
    return f;
  }
  f.state = ScheduleFileState::Loaded;
  // The buffer is known to hold exactly 208 bytes only after both size checks.
  f.record = decode_schedule(reinterpret_cast<const unsigned char*>(raw.data()));
  return f;
}

// Goes through replace_file, so a failed write leaves the old schedule file untouched.
int write_schedule_file(const std::string& path, const ScheduleRecord& r) {
  return replace_file(path, encode_schedule(r));
}

}  // namespace brisko
