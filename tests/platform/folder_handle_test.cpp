// Folders walked from an open handle, and new files made in one: a link anywhere
// below the handle is never followed.
#include "platform/folder_handle.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "support/fixture.h"

namespace brisko::test {
namespace {

class FolderHandleTest : public ProgramFolderTest {
 protected:
  void SetUp() override {
    ProgramFolderTest::SetUp();
    // elsewhere lies outside root and is only ever reached through the link made below.
    for (const char* d : {"root", "root/a", "root/a/b", "elsewhere"}) mkdir(Path(d).c_str(), 0755);
    write_file(Path("root/a/file"), "x");
    // root/a/link points at a real folder, so a walk that followed it would succeed; every case
    // that names it must be refused instead.
    ASSERT_EQ(symlink(Path("elsewhere").c_str(), Path("root/a/link").c_str()), 0);
    // O_DIRECTORY makes the open fail unless root is a folder; every walk starts from this handle.
    root_.Reset(open(Path("root").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(root_);
  }
  // The inode of what fd holds.
  static ino_t inode(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 ? st.st_ino : 0;
  }
  ino_t inode(const std::string& path) {
    struct stat st;
    // lstat reads the entry itself, so a link would give its own inode, not its target's.
    return lstat(Path(path).c_str(), &st) == 0 ? st.st_ino : 0;
  }
  FdGuard root_;
};

TEST_F(FolderHandleTest, AWalkReachesRealFoldersOnly) {
  struct Case {
    const char* rel;
    bool create;
    const char* reached;  // nullptr: refused
    int err;
  } cases[] = {
      {"", false, "root", 0},
      {"a//b/", false, "root/a/b", 0},
      {"a/new/deeper", true, "root/a/new/deeper", 0},
      {"a/missing", false, nullptr, ENOENT},
      {"a/link", false, nullptr, ENOTDIR},
      {"a/link/made", true, nullptr, ENOTDIR},
      {"a/file", false, nullptr, ENOTDIR},
      {"a/../a", false, nullptr, EINVAL},
      {"a/./b", false, nullptr, EINVAL},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.rel);
    // Cleared so a refused case's errno can only come from this walk.
    errno = 0;
    FdGuard f = open_folder_below(root_.get(), k.rel, k.create);
    if (k.reached) {
      ASSERT_TRUE(f) << strerror(errno);
      // Comparing inodes shows the handle reached the named folder itself.
      EXPECT_EQ(inode(f.get()), inode(k.reached));
    } else {
      EXPECT_FALSE(f);
      EXPECT_EQ(errno, k.err) << strerror(errno);
    }
  }
  // The refused create through the link must have made nothing in the link's target.
  EXPECT_EQ(access(Path("elsewhere/made").c_str(), F_OK), -1);
}

TEST_F(FolderHandleTest, NewFilesGetNamesOfTheirOwnAndNeverGoThroughALink) {
  FdGuard a = open_folder_below(root_.get(), "a", false);
  ASSERT_TRUE(a);
  std::string first, second;
  // Each name is the prefix, 6 random characters and the suffix: 3 + 6 + 5 = 14 characters,
  // checked below.
  FdGuard f1(create_unique_file_at(a.get(), ".p-", 6, ".part", &first));
  FdGuard f2(create_unique_file_at(a.get(), ".p-", 6, ".part", &second));
  ASSERT_TRUE(f1 && f2);
  EXPECT_NE(first, second);
  EXPECT_EQ(first.size(), 3u + 6 + 5);
  // The inode match shows the open file is the entry in root/a under the name returned.
  EXPECT_EQ(inode(f1.get()), inode("root/a/" + first));
  struct stat st;
  ASSERT_EQ(fstat(f1.get(), &st), 0);
  // Only the owner may read and write the new file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // With no room for randomness, the one name there is: a link in its place stays a link.
  ASSERT_EQ(symlink(Path("elsewhere/target").c_str(), Path("root/a/fixed").c_str()), 0);
  std::string name;
  // With 0 random characters the only name is "fixed", and the link already there makes the
  // creation fail rather than be followed.
  EXPECT_EQ(create_unique_file_at(a.get(), "fixed", 0, "", &name), -1);
  // The link's target was never created.
  EXPECT_EQ(access(Path("elsewhere/target").c_str(), F_OK), -1);
}

}  // namespace
}  // namespace brisko::test
