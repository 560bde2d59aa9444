/*
 * Builds the list of drives from the kernel's mount table. parse_mountinfo turns each line into a
 * MountEntry, and removable_block_devices collects the device numbers whose disk is marked
 * removable. drives_from_mounts sorts every entry into a DriveType and drops hidden or system
 * mounts. mounted_drives reads both sources of this machine and chains the three; the others take
 * their text or folder as arguments, so they run on fixtures too.
 */
#include "platform/mount_table.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

namespace brisko {

namespace {

// "\040" and the like stand for the blanks, tabs and backslashes of a path.
std::string unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // Only a backslash followed by three octal digits, the first 0 to 3 so the value fits a byte,
    // is an escape; any other backslash is copied as it is.
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3' && s[i + 2] >= '0' && s[i + 2] <= '7' &&
        s[i + 3] >= '0' && s[i + 3] <= '7') {
      // "\040" gives 0*64 + 4*8 + 0 = 32, a blank.
      out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
      i += 3;
      continue;
    }
    out += s[i];
  }
  return out;
}

bool parse_device(const std::string& field, unsigned& major, unsigned& minor) {
  // Both numbers must be read; "8:1" gives major 8 and minor 1.
  return std::sscanf(field.c_str(), "%u:%u", &major, &minor) == 2;
}

bool one_of(const std::string& s, std::initializer_list<const char*> list) {
  for (const char* x : list)
    if (s == x) return true;
  return false;
}

// At or below one of the folders the system keeps for itself.
bool in_system_folder(const std::string& mount_point) {
  for (const char* f : {"/dev", "/proc", "/run", "/sys", "/var/run", "/var/lock", "/snap"}) {
    const size_t n = std::char_traits<char>::length(f);
    // A match must end at the folder's own end or at a '/', so "/sys" and "/sys/fs" count but
    // "/system" does not.
    if (mount_point.compare(0, n, f) == 0 && (mount_point.size() == n || mount_point[n] == '/')) return true;
  }
  return false;
}

bool network_fs(const std::string& fstype) {
  return one_of(fstype, {"nfs", "nfs4", "cifs", "smb3", "smbfs", "sshfs", "fuse.sshfs", "ceph", "9p", "afs", "ncpfs",
                         "glusterfs", "fuse.glusterfs", "davfs", "fuse.davfs"});
}

bool read_text(const std::string& path, std::string& out) {
  std::ifstream in(path);
  if (!in) return false;
  // Only the first line is kept; the sysfs files read here hold one value each.
  std::getline(in, out);
  return true;
}

}  // namespace

std::vector<MountEntry> parse_mountinfo(const std::string& text) {
  std::vector<MountEntry> out;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::vector<std::string> f;
    for (std::string w; fields >> w;) f.push_back(w);
    // id, parent, major:minor, root, mount point, options, optional fields...,
    // "-", type, source, super options.
    auto dash = std::find(f.begin() + std::min<size_t>(f.size(), 6), f.end(), "-");
    // The optional fields start at the seventh word, so the "-" is searched from there, and it
    // needs at least the type and source after it; shorter or dashless lines are dropped.
    if (f.size() < 7 || dash == f.end() || f.end() - dash < 3) continue;
    MountEntry e;
    if (!parse_device(f[2], e.major, e.minor)) continue;
    e.mount_point = unescape(f[4]);
    e.fstype = *(dash + 1);
    e.source = unescape(*(dash + 2));
    if (e.mount_point.empty() || e.mount_point[0] != '/') continue;
    out.push_back(std::move(e));
  }
  return out;
}

std::vector<MountedDrive> drives_from_mounts(const std::vector<MountEntry>& mounts,
                                             const std::set<BlockDevice>& removable) {
  std::vector<MountedDrive> out;
  for (const MountEntry& m : mounts) {
    const bool root = m.mount_point == "/";
    DriveType type;
    bool listed = true;
    if (network_fs(m.fstype)) {
      type = DriveType::Remote;
    } else if (one_of(m.fstype, {"iso9660", "udf"})) {
      type = DriveType::CdRom;
    } else if (one_of(m.fstype, {"tmpfs", "ramfs"})) {
      type = DriveType::RamDisk;
    } else if (m.fstype == "squashfs") {
      // Read-only images of installed packages.
      type = DriveType::Fixed;
      listed = root;
    } else if (m.major != 0 && m.source.compare(0, 5, "/dev/") == 0) {
      // A block device is matched to the removable set by its major:minor pair alone.
      type = removable.count({m.major, m.minor}) ? DriveType::Removable : DriveType::Fixed;
    } else {
      // proc, sysfs, cgroup, overlay and the other file systems of no disk; the
      // root is listed whatever it is mounted from.
      type = DriveType::Fixed;
      listed = root;
    }
    // Mounts at or below the system folders are hidden even when backed by a disk; only the root
    // escapes this.
    if (!root && in_system_folder(m.mount_point)) listed = false;
    // A later mount on the same point hides the earlier one.
    std::string at = root ? "/" : m.mount_point + "/";
    // The earlier entry goes whether or not this one is listed: a proc-type mount over a disk at
    // /mnt removes "/mnt/" and adds nothing.
    std::erase_if(out, [&](const MountedDrive& d) { return d.root == at; });
    if (listed) out.push_back({at, type});
  }
  return out;
}

std::set<BlockDevice> removable_block_devices(const std::string& sys_class_block) {
  std::set<BlockDevice> out;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(sys_class_block.c_str()), ::closedir);
  if (!dir) return out;
  while (dirent* e = ::readdir(dir.get())) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    char real[PATH_MAX];
    // The entries of this folder are links; realpath gives the device's own folder, whose parent
    // is its disk when it is a partition.
    if (!::realpath((sys_class_block + "/" + name).c_str(), real)) continue;
    const std::string device = real;
    std::string dev, mark;
    unsigned major = 0, minor = 0;
    if (!read_text(device + "/dev", dev) || !parse_device(dev, major, minor)) continue;
    // A partition has no mark of its own: its disk is the folder above it.
    struct stat st;
    // Only the presence of the "partition" file is checked, not its contents.
    const bool partition = ::stat((device + "/partition").c_str(), &st) == 0;
    const std::string marked = partition ? device.substr(0, device.rfind('/')) : device;
    // Only the exact text "1" marks a disk removable.
    if (read_text(marked + "/removable", mark) && mark == "1") out.insert({major, minor});
  }
  return out;
}

std::vector<MountedDrive> mounted_drives() {
  std::ifstream in("/proc/self/mountinfo");
  std::stringstream text;
  text << in.rdbuf();
  return drives_from_mounts(parse_mountinfo(text.str()), removable_block_devices("/sys/class/block"));
}

}  // namespace brisko
