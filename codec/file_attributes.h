#pragma once
// The 32-bit attribute word of a stored item: the Windows bits in its low half
// (0x01 read-only, 0x10 directory, 0x20 archive for every regular file) and, in its
// high half, the POSIX permission bits with bit 31 set to say they are present.
#include <sys/stat.h>

#include <cstdint>

namespace brisko {

constexpr uint32_t ATTR_READONLY = 0x01;
constexpr uint32_t ATTR_DIRECTORY = 0x10;
constexpr uint32_t ATTR_ARCHIVE = 0x20;
constexpr uint32_t ATTR_POSIX_PRESENT = 0x80000000u;

uint32_t file_attributes(const struct stat& st);

// Modification time as u32 seconds since 1970; 0 for a time before 1970 or past 2106.
uint32_t file_time(const struct stat& st);

}  // namespace brisko
