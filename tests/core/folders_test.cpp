// File and folder tests, folder creation and removal.
#include "core/folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "support/fixture.h"

namespace brisko::test {
namespace {

// lstat does not follow links, so a link counts as existing even when its target is gone.
bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

class FolderTest : public ProgramFolderTest {
 protected:
  std::string File() { return Path("f"); }
};

// Both tests return 1 or 0 and tell a file from a folder: a plain file is not a folder and a
// folder is not a file.
TEST_F(FolderTest, ExistenceTests) {
  write_file(Path("plain"), "x");
  mkdir(Path("folder").c_str(), 0755);
  struct Case {
    const char* name;
    int dir;
    int file;
  } cases[] = {{"plain", 0, 1}, {"folder", 1, 0}, {"missing", 0, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(dir_exists(Path(c.name)), c.dir) << c.name;
    EXPECT_EQ(file_exists(Path(c.name)), c.file) << c.name;
  }
}

TEST_F(FolderTest, MakePathDirsMakesEveryFolderButNotTheFile) {
  // Every folder before the last '/' is made, with the empty segment from "//" tolerated; the last
  // segment is taken as a file name and is not created.
  make_path_dirs(Path("a/b//c/fichero"));
  EXPECT_EQ(dir_exists(Path("a/b/c")), 1);
  EXPECT_FALSE(exists(Path("a/b/c/fichero")));
  // A trailing '/' leaves no file name, and folders that already exist cause no error.
  make_path_dirs(Path("a/b/c/"));  // existing folders are no error
  EXPECT_EQ(dir_exists(Path("a/b/c")), 1);
}

TEST_F(FolderTest, MakePathDirsThatCannotBeMadeIsFatal) {
  write_file(Path("plain"), "");
  // A regular file stands where the folder "plain" would have to be, so the process ends with code
  // 1; EXPECT_EXIT runs it in a child.
  EXPECT_EXIT(make_path_dirs(Path("plain/x/f")), ::testing::ExitedWithCode(1), "");
}

TEST_F(FolderTest, DeleteTreeContentsStaysInsideAndNeverFollowsLinks) {
  mkdir(Path("outside").c_str(), 0755);
  write_file(Path("outside/keep.txt"), "keep");
  mkdir(Path("update").c_str(), 0755);
  mkdir(Path("update/sub").c_str(), 0755);
  mkdir(Path("update/sub/deeper").c_str(), 0755);
  write_file(Path("update/a.txt"), "a");
  write_file(Path("update/sub/deeper/c"), "c");
  ASSERT_EQ(symlink(Path("outside").c_str(), Path("update/sub/to_dir").c_str()), 0);
  ASSERT_EQ(symlink(Path("outside/keep.txt").c_str(), Path("update/to_file").c_str()), 0);

  // The path is in backslash form, relative to the program folder.
  delete_tree_contents("update\\");
  EXPECT_EQ(dir_exists(Path("update")), 1);
  // "ls -A" lists hidden entries too, so empty output proves the folder is left in place and
  // empty.
  EXPECT_EQ(system(("test -z \"$(ls -A '" + Path("update") + "')\"").c_str()), 0);
  // Both links were removed as links, and the folder and file they point to outside stay.
  EXPECT_EQ(read_file(Path("outside/keep.txt")), "keep");
  EXPECT_FALSE(rec.HasStatus("ERROR")) << rec.StatusText();
}

TEST_F(FolderTest, DeleteTreeContentsRefusesPathsOutsideTheProgramFolder) {
  mkdir(Path("update").c_str(), 0755);
  write_file(Path("update/a.txt"), "a");
  // "." would empty the program folder itself.
  const char* refused[] = {"", "/", "\\update\\", "..\\", "update\\..\\..\\", "update/../", ".", ".\\", "./"};
  for (const char* path : refused) {
    SCOPED_TRACE(path);
    rec.Clear();
    delete_tree_contents(path);
    EXPECT_EQ(read_file(Path("update/a.txt")), "a");
    EXPECT_TRUE(rec.HasStatus("ERROR: Ruta no permitida")) << rec.StatusText();
  }
  rec.Clear();
  delete_tree_contents("falta\\");
  // A folder that does not exist is reported by opendir, with the path shown in slash form.
  EXPECT_TRUE(rec.HasStatus("ERROR: opendir(" + Path("falta/") + ") (No such file or directory).")) << rec.StatusText();
}

// A status line shows a path as it is: a '%' in it is not doubled on the way.
TEST_F(FolderTest, RedLinesShowPathsWithPercentAsTheyAre) {
  struct Case {
    const char* fault;
    std::function<void()> act;
    std::string line;
  } cases[] = {
      {"opendir names the folder", [] { delete_tree_contents("falta%d\\"); },
       "ERROR: opendir(" + Path("falta%d/") + ") ("},
      {"a refused folder", [] { delete_tree_contents("/tmp/100%/"); }, "'/tmp/100%/'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    rec.Clear();
    c.act();
    EXPECT_TRUE(rec.HasStatus(c.line)) << rec.StatusText();
    EXPECT_FALSE(rec.HasStatus("%%")) << rec.StatusText();
  }
}

}  // namespace
}  // namespace brisko::test
