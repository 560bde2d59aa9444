#pragma once
// The machine's drives, read from the kernel's mount table (/proc/self/mountinfo)
// and the block devices' removable marks (/sys/class/block/*/removable). The
// parsing and the sorting into kinds are pure functions, so fixtures can stand in
// for both files.
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace brisko {

// The kinds of drive a browser shows, numbered as the drive types it always used.
enum class DriveType { Removable = 2, Fixed = 3, Remote = 4, CdRom = 5, RamDisk = 6 };

// One line of the mount table.
struct MountEntry {
  unsigned major = 0;
  unsigned minor = 0;
  std::string mount_point;  // octal escapes decoded
  std::string fstype;
  std::string source;
};

struct MountedDrive {
  std::string root;  // the mount point ending in '/' ("/" for the root)
  DriveType type = DriveType::Fixed;
};

using BlockDevice = std::pair<unsigned, unsigned>;  // major, minor

// The lines of a mountinfo text; malformed lines are skipped.
std::vector<MountEntry> parse_mountinfo(const std::string& text);

// The drives of a mount table, in its order. Pseudo file systems, read-only package
// images and mounts inside the system folders are left out; a mount point mounted
// over keeps only its last mount. Network file systems are Remote; iso9660 and udf
// CdRom; tmpfs and ramfs RamDisk; block devices Fixed, or Removable when listed in
// `removable`; the root is always listed.
std::vector<MountedDrive> drives_from_mounts(const std::vector<MountEntry>& mounts,
                                             const std::set<BlockDevice>& removable);

// The block devices marked removable under a /sys/class/block folder; a partition
// takes the mark of the disk it belongs to.
std::set<BlockDevice> removable_block_devices(const std::string& sys_class_block);

// The drives of this machine now.
std::vector<MountedDrive> mounted_drives();

}  // namespace brisko
