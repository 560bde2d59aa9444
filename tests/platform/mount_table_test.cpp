// The drives of the mount table: kinds and pictures from a workstation's table,
// removable marks from a block-device folder, escapes and mounts over mounts.
#include "platform/mount_table.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "support/fixture.h"

namespace brisko::test {
namespace {

std::string fixture(const char* name) {
  std::ifstream in(std::string(BRISKO_SOURCE_DIR) + "/tests/platform/data/" + name);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(MountTable, WorkstationGivesItsDrivesByKindInTableOrder) {
  const auto mounts = parse_mountinfo(fixture("mountinfo-workstation"));
  // The table lines become 21 entries in table order, which the indexes below rely on.
  ASSERT_EQ(mounts.size(), 21u) << "the malformed last line is skipped";
  EXPECT_EQ(mounts[10].mount_point, "/tmp/scratch area") << "octal escapes are decoded";
  EXPECT_EQ(mounts[14].source, "//server/compartido");

  // Only device 8:17 is marked removable, so at most the mounts of that device can come out
  // Removable.
  const std::set<BlockDevice> removable = {{8, 17}};
  const auto drives = drives_from_mounts(mounts, removable);
  // The 21 mounts give 9 drives, so mounts that are no drive are left out; each root but "/" ends
  // with a slash.
  const std::vector<std::pair<std::string, DriveType>> expected = {
      {"/", DriveType::Fixed},
      {"/boot/efi/", DriveType::Fixed},
      {"/tmp/scratch area/", DriveType::RamDisk},
      {"/media/ana/USB DISK/", DriveType::Removable},
      {"/media/ana/FOTOS_2019/", DriveType::CdRom},
      {"/mnt/nas/", DriveType::Remote},
      {"/mnt/oficina/", DriveType::Remote},
      {"/home/ana/remoto/", DriveType::Remote},
      {"/data/", DriveType::Fixed},  // the later mount on /data hides the earlier
  };
  ASSERT_EQ(drives.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(drives[i].root, expected[i].first) << i;
    EXPECT_EQ(drives[i].type, expected[i].second) << drives[i].root;
  }
}

TEST(MountTable, RootIsListedWhateverItIsMountedFrom) {
  // The root comes from an overlay with no block device, yet it is kept; the proc mount is
  // dropped.
  const auto drives = drives_from_mounts(parse_mountinfo("1 0 0:30 / / rw - overlay overlay rw,lowerdir=/a\n"
                                                         "2 1 0:31 / /proc rw - proc proc rw\n"),
                                         {});
  ASSERT_EQ(drives.size(), 1u);
  EXPECT_EQ(drives[0].root, "/");
  EXPECT_EQ(drives[0].type, DriveType::Fixed);
}

// As sysfs lays it out: /sys/class/block/<name> links to the device's folder, a
// partition's folder sits inside its disk's and has no mark of its own.
TEST(MountTable, RemovableMarksComeFromTheDiskOfAPartition) {
  // The scratch tree mimics the sysfs layout described above: real folders under devices, links
  // under block.
  const std::string root = make_temp_dir("sysblock");
  const std::string devices = root + "/devices", block = root + "/block";
  for (const char* d : {"/devices", "/devices/sdb", "/devices/sdb/sdb1", "/devices/sda", "/devices/sda/sda1", "/block"})
    ASSERT_EQ(mkdir((root + d).c_str(), 0755), 0);
  // Each dev file holds the device number as major:minor.
  write_file(devices + "/sdb/dev", "8:16\n");
  write_file(devices + "/sdb/removable", "1\n");
  write_file(devices + "/sdb/sdb1/dev", "8:17\n");
  // A partition has a partition file and no removable file, so its mark must come from the folder
  // above it.
  write_file(devices + "/sdb/sdb1/partition", "1\n");
  write_file(devices + "/sda/dev", "8:0\n");
  write_file(devices + "/sda/removable", "0\n");
  write_file(devices + "/sda/sda1/dev", "8:1\n");
  write_file(devices + "/sda/sda1/partition", "1\n");
  for (const char* d : {"sdb", "sdb/sdb1", "sda", "sda/sda1"}) {
    std::string name = d;
    // The link takes the last path part as its name, so "sdb/sdb1" gives block/sdb1.
    name = name.substr(name.rfind('/') + 1);
    ASSERT_EQ(symlink((devices + "/" + d).c_str(), (block + "/" + name).c_str()), 0);
  }
  // sdb's removable 1 covers 8:16 and its partition 8:17; sda's 0 adds neither 8:0 nor 8:1.
  EXPECT_EQ(removable_block_devices(block), (std::set<BlockDevice>{{8, 16}, {8, 17}}));
  // A folder that does not exist gives an empty set.
  EXPECT_TRUE(removable_block_devices(root + "/none").empty());
  remove_tree(root);
}

}  // namespace
}  // namespace brisko::test
