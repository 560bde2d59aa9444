/*
 * Converts a queued schedule run to and from its fixed 40-byte little-endian image, with each
 * field at an offset that encode and decode share.
 */
#include "core/sched_entry.h"

#include <cstring>

#include "codec/safe_file.h"
#include "platform/little_endian.h"

namespace brisko {

std::string encode_sched_entry(const SchedEntry& e) {
  std::string out;
  out.reserve(SCHED_ENTRY_SIZE);
  out += u32le(static_cast<uint32_t>(e.Due));
  out += u32le(e.DefId);
  out += u32le(e.Kind);
  out += u32le(e.Day);
  uint64_t bits;
  // The time-of-day double travels as its raw 64-bit pattern, so decoding restores it bit for bit.
  std::memcpy(&bits, &e.TimeOfDay, sizeof bits);
  out += u64le(bits);
  out += static_cast<char>(e.Full);
  out += static_cast<char>(e.ShutDown);
  // Bytes 26 to 39 are padded with zeros to fill the 40-byte image.
  out.append(SCHED_ENTRY_SIZE - out.size(), '\0');
  return out;
}

SchedEntry decode_sched_entry(const unsigned char* p) {
  SchedEntry e;
  e.Due = static_cast<int32_t>(get_u32le(p));
  e.DefId = get_u32le(p + 4);
  e.Kind = get_u32le(p + 8);
  e.Day = get_u32le(p + 12);
  uint64_t bits = get_u64le(p + 16);
  std::memcpy(&e.TimeOfDay, &bits, sizeof bits);
  e.Full = p[24];
  e.ShutDown = p[25];
  return e;
}

}  // namespace brisko
