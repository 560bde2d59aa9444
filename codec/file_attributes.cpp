/*
 * Builds a stored item's attribute word and its u32 modification time from a stat record.
 */
#include "codec/file_attributes.h"

namespace brisko {

uint32_t file_attributes(const struct stat& st) {
  uint32_t a = S_ISDIR(st.st_mode) ? ATTR_DIRECTORY : ATTR_ARCHIVE;
  if (!(st.st_mode & S_IWUSR)) a |= ATTR_READONLY;
  // The permission bits fill bits 16 to 27, so mode 0644 adds 0x01A40000.
  a |= static_cast<uint32_t>(st.st_mode & 07777) << 16;
  return a | ATTR_POSIX_PRESENT;
}

uint32_t file_time(const struct stat& st) {
  if (st.st_mtime < 0 || static_cast<uint64_t>(st.st_mtime) > UINT32_MAX) return 0;
  return static_cast<uint32_t>(st.st_mtime);
}

}  // namespace brisko
