#pragma once
// One queued run of a schedule and its 40-byte image in the schedule queue file.
#include <cstddef>
#include <cstdint>
#include <string>

namespace brisko {

constexpr size_t SCHED_ENTRY_SIZE = 40;

constexpr uint32_t SCHED_ONCE = 0;
constexpr uint32_t SCHED_WEEKLY = 1;
constexpr uint32_t SCHED_MONTHLY = 2;

struct SchedEntry {
  int32_t Due = 0;        // seconds since 1970, daylight-saving time assumed
  uint32_t DefId = 0;     // the definition's server id
  uint32_t Kind = SCHED_ONCE;
  uint32_t Day = 0;       // weekly: 1 Sunday .. 7 Saturday; monthly: 1..31; one-off: 0
  double TimeOfDay = 0;   // weekly and monthly: the run's time (a day fraction)
  uint8_t Full = 0;       // 1 full copy, 0 incremental
  uint8_t ShutDown = 0;   // shut the computer down after the run

  bool operator==(const SchedEntry&) const = default;
};

// The file image: fields little-endian, the link and reserved words zero.
std::string encode_sched_entry(const SchedEntry& e);
SchedEntry decode_sched_entry(const unsigned char* image);

}  // namespace brisko
