// The installed client's own program folder: where it is, how an installed tree is
// told from a build folder, and what its first start puts in it.
#include "core/user_program_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fixture.h"

namespace brisko::test {
namespace {

// readlink does not add a terminating NUL, so the byte count n bounds the copy; any failure, such
// as a missing path or a path that is no link, gives an empty string.
std::string link_of(const std::string& path) {
  char buf[4096];
  ssize_t n = readlink(path.c_str(), buf, sizeof buf);
  return n < 0 ? std::string() : std::string(buf, static_cast<size_t>(n));
}

// nullptr means unset. An unset, empty or relative first value falls back to the second plus
// .local/share, a trailing slash is not doubled, and with neither usable the result is empty.
TEST(UserProgramDir, FromTheEnvironment) {
  struct Case {
    const char* xdg;
    const char* home;
    std::string want;
  } cases[] = {
      {"/datos", "/home/ana", "/datos/brisko"},
      {nullptr, "/home/ana", "/home/ana/.local/share/brisko"},
      {"", "/home/ana", "/home/ana/.local/share/brisko"},
      {"datos", "/home/ana", "/home/ana/.local/share/brisko"},  // a relative value is none
      {"/datos/", nullptr, "/datos/brisko"},
      {nullptr, "ana", ""},
      {nullptr, nullptr, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(user_program_dir(c.xdg, c.home), c.want) << (c.xdg ? c.xdg : "-") << " " << (c.home ? c.home : "-");
}

class UserProgramFolderTest : public ::testing::Test {
 protected:
  void SetUp() override { root = make_temp_dir("user-program-folder"); }
  // The temporary tree is kept after a failure so it can be inspected.
  void TearDown() override {
    if (!HasFailure()) remove_tree(root);
  }
  // An ASSERT inside this void helper only returns from the helper; the calling test goes on.
  void Folder(const std::string& rel) { ASSERT_EQ(system(("mkdir -p '" + root + "/" + rel + "'").c_str()), 0); }
  std::string root;
};

// Only usr/bin qualifies, because its parent holds share/brisko; build/bin has help beside it but
// no share/brisko, and usr/share, usr and /bin are refused too.
TEST_F(UserProgramFolderTest, OnlyAnInstalledTreeIsInstalled) {
  Folder("usr/bin");
  Folder("usr/share/brisko/help");
  Folder("build/bin/help");
  Folder("other/bin");
  Folder("other/share/applications");
  EXPECT_EQ(installed_prefix(root + "/usr/bin"), root + "/usr");
  EXPECT_EQ(installed_prefix(root + "/build/bin"), "") << "a build folder";
  EXPECT_EQ(installed_prefix(root + "/other/bin"), "") << "a prefix without the client's data";
  EXPECT_EQ(installed_prefix(root + "/usr/share"), "");
  EXPECT_EQ(installed_prefix(root + "/usr"), "");
  EXPECT_EQ(installed_prefix("/bin"), "");
}

TEST_F(UserProgramFolderTest, FirstStartMakesTheFolderWithItsLinksAndKeepsThemAfter) {
  const std::string prefix = root + "/usr";
  const std::string dir = root + "/home/.local/share/brisko";
  // The prefix tree is never created here, so the links are expected even though their targets do
  // not exist; an empty return means success.
  ASSERT_EQ(prepare_user_program_dir(dir, prefix), "");
  EXPECT_EQ(link_of(dir + "/brisko"), prefix + "/bin/brisko");
  EXPECT_EQ(link_of(dir + "/help"), prefix + "/share/brisko/help");
  EXPECT_EQ(link_of(dir + "/QuelvoUpdater"), prefix + "/libexec/brisko/QuelvoUpdater");
  EXPECT_EQ(link_of(dir + "/tools/fake-scanner"), prefix + "/libexec/brisko/fake-scanner");
  struct stat st;
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  // No group or other permission bit may be set on the folder.
  EXPECT_EQ(st.st_mode & 077, 0u) << "the folder holds the account's keys";

  // What the user put there stays; a link removed comes back.
  ASSERT_EQ(unlink((dir + "/help").c_str()), 0);
  // Pointing brisko elsewhere checks that a second run keeps an existing entry while recreating
  // the deleted help link.
  ASSERT_EQ(unlink((dir + "/brisko").c_str()), 0);
  ASSERT_EQ(symlink("/opt/brisko/bin/brisko", (dir + "/brisko").c_str()), 0);
  ASSERT_EQ(prepare_user_program_dir(dir, prefix), "");
  EXPECT_EQ(link_of(dir + "/brisko"), "/opt/brisko/bin/brisko");
  EXPECT_EQ(link_of(dir + "/help"), prefix + "/share/brisko/help");
}

TEST_F(UserProgramFolderTest, AFolderThatCannotBeMadeIsNamed) {
  write_file(root + "/home", "a file where a folder goes");
  const std::string said = prepare_user_program_dir(root + "/home/.local/share/brisko", root + "/usr");
  // A plain file at home blocks every folder below it; the message must contain the tools
  // subfolder's path.
  EXPECT_NE(said.find(root + "/home/.local/share/brisko/tools"), std::string::npos) << said;
}

// Missing files are listed relative to the program folder in a fixed order; the text gives each as
// a full path ending in a line end, omits existing ones and carries the add-user hint.
TEST_F(UserProgramFolderTest, MissingAccountFilesAreNamedWhereTheyGo) {
  const std::string dir = root + "/prog";
  Folder("prog/etc");
  EXPECT_EQ(missing_account_files(dir),
            (std::vector<std::string>{"etc/QuelvoCLI.cfg", "etc/license1.dat", "etc/license2.dat", "etc/license3.dat"}));
  write_file(dir + "/etc/license1.dat", "k");
  write_file(dir + "/etc/license3.dat", "a");
  const std::vector<std::string> missing = missing_account_files(dir);
  EXPECT_EQ(missing, (std::vector<std::string>{"etc/QuelvoCLI.cfg", "etc/license2.dat"}));
  const std::string text = missing_account_files_text(dir, missing);
  EXPECT_NE(text.find(dir + "/etc/QuelvoCLI.cfg\n"), std::string::npos) << text;
  EXPECT_NE(text.find(dir + "/etc/license2.dat\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("license1"), std::string::npos) << text;
  EXPECT_NE(text.find("add-user ... --client CARPETA"), std::string::npos) << text;
}

}  // namespace
}  // namespace brisko::test
