// The program's parameter file: loaded into the global state, saved whole.
#include "core/cfg.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/globals.h"
#include "core/log.h"
#include "support/cfg_lines.h"
#include "support/fixture.h"

namespace brisko::test {
namespace {

class CfgTest : public ProgramFolderTest {
 protected:
  // The parameter file sits in etc under a fixed name.
  std::string CfgPath() { return Path("etc/QuelvoCLI.cfg"); }
  void WriteCfg(const std::string& text) {
    // etc is made here rather than in SetUp, so the test that needs it missing can leave it out.
    mkdir(Path("etc").c_str(), 0755);
    write_file(CfgPath(), text);
  }
};

TEST_F(CfgTest, SaveThenLoadRoundTrip) {
  // A comment line and a blank line come before the parameter lines; FROM_TEXT's value ends in two
  // blanks, which must survive the round trip.
  WriteCfg("# old comment\n\n" + join(with_line("FROM_TEXT", "FROM_TEXT Copia  "), "\n"));
  // An empty string from cfg_read means the file was read without error.
  ASSERT_EQ(cfg_read(CfgPath(), globals->cfg), "");
  const uint32_t setting = globals->server_changes;
  cfg_take_from_window("backup.example.com", "16550", 9);
  EXPECT_NE(globals->server_changes, setting) << "the new name must be resolved again";
  ASSERT_TRUE(cfg_save());

  // Exactly 29 lines in table order, each ending in CR LF; comments are gone.
  std::vector<std::string> expected = with_line("FROM_TEXT", "FROM_TEXT Copia  ");
  // Entries 0, 1 and 7 of the table hold the server name, the port and the compression level.
  expected[0] = "SERVER_NAME backup.example.com";
  expected[1] = "SERVER_PORT 16550";
  expected[7] = "ZLIB_COMPRESSION_LEVEL 9";
  EXPECT_EQ(read_file(CfgPath()), join(expected, "\r\n"));

  CfgValues back;
  ASSERT_EQ(cfg_read(CfgPath(), back), "");
  EXPECT_EQ(back.SERVER_NAME, "backup.example.com");
  EXPECT_EQ(back.SERVER_PORT, "16550");
  EXPECT_EQ(back.ZLIB_COMPRESSION_LEVEL, 9);
  EXPECT_EQ(back.FROM_TEXT, "Copia  ");
  EXPECT_EQ(back.MAX_SOCKET_BLOCK, 4096);
  struct stat st;
  // stat fails when no file is there, so a nonzero result shows that no temporary file remains.
  EXPECT_NE(stat((CfgPath() + ".tmp").c_str(), &st), 0) << "no temporary file is left behind";
}

TEST_F(CfgTest, SaveRefusesWhatWouldNotReadBack) {
  WriteCfg(join(good_lines(), "\r\n"));
  ASSERT_EQ(cfg_read(CfgPath(), globals->cfg), "");
  const std::string before = read_file(CfgPath());
  struct Case {
    const char* what;
    std::string server;
    int level;
  } cases[] = {
      {"empty value", "", 6},
      {"leading blank", " host", 6},
      {"line end inside", "host\r\nT_SER 1", 6},
      {"NUL inside", std::string("ho\0st", 5), 6},
      {"longer than a line", std::string(250, 'h'), 6},
      {"compression level out of range", "host", 12},
  };
  for (const auto& c : cases) {
    rec.Clear();
    // Each case puts one bad value into the global state; saving must refuse it with one "CFG
    // ERROR: " box and leave the file as it was.
    cfg_take_from_window(c.server, "7950", c.level);
    EXPECT_FALSE(cfg_save()) << c.what;
    EXPECT_EQ(read_file(CfgPath()), before) << c.what;
    ASSERT_EQ(rec.Boxes().size(), 1u) << c.what;
    EXPECT_EQ(rec.Boxes()[0].rfind("CFG ERROR: ", 0), 0u) << c.what;
  }
}

TEST_F(CfgTest, UnwritableFolderIsFatal) {
  write_file(Path("good.cfg"), join(good_lines(), "\n"));
  // The good file is read from the folder root, so the global state is valid while etc does not
  // exist.
  ASSERT_EQ(cfg_read(Path("good.cfg"), globals->cfg), "");
  // No etc folder: the file cannot be opened for writing.
  EXPECT_EXIT(cfg_save(), ::testing::ExitedWithCode(1), "");
  EXPECT_NE(read_file(day_log_path()).find("fopen(" + Path("etc/QuelvoCLI.cfg") + ",\"wb\") ("),
            std::string::npos);
}

}  // namespace
}  // namespace brisko::test
