#pragma once
// A definition's schedule: one one-off run, a weekly plan and a monthly plan, kept
// in its schedule file ("<name>.sched") as one 208-byte record. An empty file means
// no schedule; any size other than 0 or 208 is refused, by every reader alike.
#include <cstddef>
#include <cstdint>
#include <string>

namespace brisko {

constexpr size_t SCHEDULE_RECORD_SIZE = 208;

// Days of the week are indexed 0 Sunday .. 6 Saturday; dates and times are stored
// as in sched_time.h.
struct ScheduleRecord {
  uint8_t OnceEnabled = 0;
  double OnceDate = 0;
  double OnceTime = 0;
  uint8_t OnceFull = 0;
  uint8_t OnceIncr = 0;  // the radio button's pair of OnceFull; queueing reads OnceFull
  uint8_t OnceShutDown = 0;
  uint8_t DayEnabled[7] = {};
  double DayTime[7] = {};
  uint8_t DayFull[7] = {};
  uint8_t DayIncr[7] = {};
  uint8_t DayShutDown[7] = {};
  uint8_t MonthlyEnabled = 0;
  double MonthlyFullTime = 0;
  uint8_t MonthlyFullShutDown = 0;
  uint8_t FullDay[31] = {};  // day n of the month at [n - 1]
  double MonthlyIncrTime = 0;
  uint8_t MonthlyIncrShutDown = 0;
  uint8_t IncrDay[31] = {};

  bool operator==(const ScheduleRecord&) const = default;
};

// The 208-byte little-endian image, reserved bytes zero.
std::string encode_schedule(const ScheduleRecord& r);
// From a 208-byte image.
ScheduleRecord decode_schedule(const unsigned char* image);

enum class ScheduleFileState {
  Empty,       // 0 bytes: no schedule
  Loaded,      // one record
  WrongSize,   // neither 0 nor 208 bytes
  StatFailed,  // the file could not be examined (error holds the errno)
  ReadFailed,  // it could not be opened or read whole (error holds the errno)
};

struct ScheduleFile {
  ScheduleFileState state = ScheduleFileState::Empty;
  ScheduleRecord record;
  int error = 0;
};

// Reads a schedule file; its size decides, as above.
ScheduleFile read_schedule_file(const std::string& path);
// Replaces the file with the record (written beside it and renamed over). 0 or the
// errno.
int write_schedule_file(const std::string& path, const ScheduleRecord& r);

}  // namespace brisko
