// The parameter file: its messages, its syntax, the checked values and the writer.
#include "core/cfg.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/globals.h"
#include "core/log.h"
#include "support/fixture.h"

namespace brisko::test {
namespace {

// The 29 keys with good values, in table order, without line ends.
std::vector<std::string> good_lines() {
  return {"SERVER_NAME 127.0.0.1",
          "SERVER_PORT 7950",
          "TMP_DIR tmp",
          "SIG_FILE tmp\\restore.sig",
          "DELTA_FILE tmp\\restore.dlt",
          "FILES_LIST_FILE tmp\\files.lst",
          "ZLIB_BUFFER_SIZE 65536",
          "ZLIB_COMPRESSION_LEVEL 6",
          "MAX_SOCKET_BLOCK 4096",
          "T_SOCKET_BLOCK 30",
          "T_CONNECT 10",
          "T_SER 30",
          "SUPPORT_EMAIL soporte@example.com",
          "FROM_TEXT Brisko Copia Remota",
          "EMAIL_FILE tmp\\mail.txt",
          "EMAIL_FOOTER_FILE etc\\footer.txt",
          "EMAIL_ERRORS_FILE tmp\\errors.txt",
          "EMAIL_EXCLUDED_FILE tmp\\excluded.txt",
          "MAILINGLIST_FILE etc\\mailinglist.txt",
          "LICENSE1 etc\\license1.dat",
          "LICENSE2 etc\\license2.dat",
          "LICENSE3 etc\\license3.dat",
          "USER_FILTERS_FILE etc\\user_filters.txt",
          "SCHED_QUEUE_FILE etc\\sched_queue.dat",
          "NOD32_SCAN 0",
          "NOD32_PATH tools\\fake-scanner",
          "API_IP 127.0.0.1",
          "API_PORT 7951",
          "RICHEDIT_LOG 1"};
}

std::string join(const std::vector<std::string>& lines, const std::string& eol) {
  std::string out;
  for (const auto& l : lines) out += l + eol;
  return out;
}

// good_lines with the line of `key` replaced by `line` (or removed when empty).
std::vector<std::string> with_line(const std::string& key, const std::string& line) {
  std::vector<std::string> out;
  for (const auto& l : good_lines()) {
    if (l.rfind(key + " ", 0) == 0) {
      if (!line.empty()) out.push_back(line);
    } else {
      out.push_back(l);
    }
  }
  return out;
}

class CfgTest : public ProgramFolderTest {
 protected:
  std::string CfgPath() { return Path("etc/QuelvoCLI.cfg"); }
  void WriteCfg(const std::string& text) {
    mkdir(Path("etc").c_str(), 0755);
    write_file(CfgPath(), text);
  }
  // The parser's message, or "" when the file loads.
  std::string Read(const std::string& text, CfgValues* out = nullptr) {
    WriteCfg(text);
    CfgValues v;
    std::string err = cfg_read(CfgPath(), v);
    if (out) *out = v;
    return err;
  }
};

TEST_F(CfgTest, EveryParserMessage) {
  const std::string good = join(good_lines(), "\n");
  struct Case {
    const char* what;
    std::string text;
    std::string message;
  } cases[] = {
      {"name alone on its line", "# comment\nSERVER_NAME\n" + good,
       "Sintax error in line 2. Found '\\0' expected ' ' or '\\t'"},
      {"name and a blank, no value", "\n\nSERVER_NAME \n" + good,
       "Sintax error in line 3. Found '\\0' expected parameter value"},
      {"unknown name", "SERVER_NAMES x\n" + good, "Parameter unknown in line 1"},
      {"lower-case duplicate, reported upper-cased", good + "server_name otra\n",
       "Parameter SERVER_NAME redefined in line 30"},
      // A NUL would cut the value short: this one would connect to 127.0.0.0.
      {"NUL inside a value", join(with_line("SERVER_NAME", std::string("SERVER_NAME 127.0") + '\0' + ".0.1"), "\n"),
       "Sintax error in line 1. Found '\\0' inside the line"},
  };
  for (const auto& c : cases) EXPECT_EQ(Read(c.text), c.message) << c.what;

  // Missing names are listed in table order, whatever the file's order.
  std::vector<std::string> lines;
  for (const auto& l : good_lines())
    if (l.rfind("API_IP ", 0) != 0 && l.rfind("T_CONNECT ", 0) != 0) lines.insert(lines.begin(), l);
  EXPECT_EQ(Read(join(lines, "\r\n")), "Found 27 parameters of 29. Parameters not found: T_CONNECT API_IP");
}

TEST_F(CfgTest, UnopenableFileAndUnknownType) {
  CfgValues v;
  std::string err = cfg_read(Path("etc/none.cfg"), v);
  EXPECT_EQ(err, "fopen(" + Path("etc/none.cfg") + ",\"rb\") (No such file or directory)");

  WriteCfg("ODD 1\n");
  int32_t odd = 0;
  std::vector<CfgParam> table = {{"ODD", 3, &odd, 0}, {nullptr, 0, nullptr, 0}};
  char buf[256];
  EXPECT_EQ(cfg_parse(CfgPath(), table, buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "Unknow type");
}

TEST_F(CfgTest, MessageIsCutToTheCallersBuffer) {
  WriteCfg("NOPE x\n");
  auto table = cfg_init_table(globals->cfg);
  char buf[10];
  EXPECT_EQ(cfg_parse(CfgPath(), table, buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "Parameter");
}

TEST_F(CfgTest, SyntaxTheFileMayUse) {
  // LF and CR LF; lower-case names, leading blanks and tabs, comments, empty lines,
  // several blanks or a tab after the name.
  std::vector<std::string> lines = good_lines();
  lines[0] = "\t  server_name   127.0.0.1";
  lines[1] = "Server_Port\t7950";
  lines.insert(lines.begin() + 2, "   # a comment");
  lines.insert(lines.begin() + 3, "");
  lines.insert(lines.begin() + 4, " \t ");
  for (const char* eol : {"\n", "\r\n"}) {
    CfgValues v;
    EXPECT_EQ(Read(join(lines, eol), &v), "") << "line end " << (eol[0] == '\r' ? "CR LF" : "LF");
    EXPECT_EQ(v.SERVER_NAME, "127.0.0.1");
    EXPECT_EQ(v.SERVER_PORT, "7950");
    EXPECT_EQ(v.API_PORT, 7951);
    EXPECT_EQ(v.NOD32_PATH, "tools\\fake-scanner");
  }
}

TEST_F(CfgTest, ValuesAsLoaded) {
  struct Case {
    const char* key;
    std::string line;
    std::string text;  // expected text value ("" for integers)
    int32_t number;
    int32_t CfgValues::*field;
  } cases[] = {
      {"FROM_TEXT", "FROM_TEXT Brisko  Copia \t ", "Brisko  Copia \t ", 0, nullptr},  // trailing blanks kept
      {"MAX_SOCKET_BLOCK", "MAX_SOCKET_BLOCK 65536", "", 8192, &CfgValues::MAX_SOCKET_BLOCK},  // capped
      {"MAX_SOCKET_BLOCK", "MAX_SOCKET_BLOCK 4096", "", 4096, &CfgValues::MAX_SOCKET_BLOCK},
      {"T_CONNECT", "T_CONNECT 12seconds", "", 12, &CfgValues::T_CONNECT},  // digits, then ignored
      {"NOD32_SCAN", "NOD32_SCAN yes", "", 0, &CfgValues::NOD32_SCAN},      // no digits: 0
      {"RICHEDIT_LOG", "RICHEDIT_LOG -3", "", -3, &CfgValues::RICHEDIT_LOG},
  };
  for (const auto& c : cases) {
    CfgValues v;
    ASSERT_EQ(Read(join(with_line(c.key, c.line), "\r\n"), &v), "") << c.line;
    if (c.field)
      EXPECT_EQ(v.*c.field, c.number) << c.line;
    else
      EXPECT_EQ(v.FROM_TEXT, c.text) << c.line;
  }
}

TEST_F(CfgTest, LongLineIsReadInPieces) {
  // A line longer than 255 characters goes on as a new line, which here has no
  // separator after its first word.
  std::string line = "FROM_TEXT " + std::string(300, 'x');
  EXPECT_EQ(Read(join(with_line("FROM_TEXT", line), "\n")),
            "Sintax error in line 15. Found '\\0' expected ' ' or '\\t'");
}

TEST_F(CfgTest, ValuesThatSizesAndTimeOutsDependOnAreChecked) {
  struct Case {
    const char* key;
    const char* value;
    bool ok;
  } cases[] = {
      {"ZLIB_BUFFER_SIZE", "0", false},        {"ZLIB_BUFFER_SIZE", "-1", false},
      {"ZLIB_BUFFER_SIZE", "x", false},        {"ZLIB_BUFFER_SIZE", "16", true},
      {"ZLIB_COMPRESSION_LEVEL", "10", false}, {"ZLIB_COMPRESSION_LEVEL", "-1", false},
      {"ZLIB_COMPRESSION_LEVEL", "0", true},   {"ZLIB_COMPRESSION_LEVEL", "9", true},
      {"MAX_SOCKET_BLOCK", "0", false},        {"MAX_SOCKET_BLOCK", "-8192", false},
      {"MAX_SOCKET_BLOCK", "1000", false},     {"MAX_SOCKET_BLOCK", "8", false},
      {"MAX_SOCKET_BLOCK", "16", true},        {"MAX_SOCKET_BLOCK", "8192", true},
      {"T_SOCKET_BLOCK", "0", false},          {"T_SER", "0", false},
      {"T_SER", "1", false},                   {"T_SER", "2", true},
      {"API_PORT", "0", false},                {"API_PORT", "65536", false},
      {"API_PORT", "65535", true},             {"API_PORT", "1", true},
  };
  for (const auto& c : cases) {
    std::string err = Read(join(with_line(c.key, std::string(c.key) + " " + c.value), "\n"));
    if (c.ok) {
      EXPECT_EQ(err, "") << c.key << " " << c.value;
    } else {
      EXPECT_NE(err.find(c.key), std::string::npos) << c.key << " " << c.value << ": " << err;
    }
  }
  // Any other piece size fails every compressed transfer with the server.
  EXPECT_EQ(Read(join(with_line("MAX_SOCKET_BLOCK", "MAX_SOCKET_BLOCK 1000"), "\n")),
            "Parameter MAX_SOCKET_BLOCK not a multiple of 16 (1000): both ends must cut compressed pieces alike");
}

TEST_F(CfgTest, FailedLoadLeavesTheValuesAlone) {
  globals->cfg.SERVER_NAME = "before";
  WriteCfg(join(with_line("T_SER", "T_SER 0"), "\n"));
  EXPECT_NE(cfg_read(CfgPath(), globals->cfg), "");
  EXPECT_EQ(globals->cfg.SERVER_NAME, "before");
}

TEST_F(CfgTest, SaveThenLoadRoundTrip) {
  WriteCfg("# old comment\n\n" + join(with_line("FROM_TEXT", "FROM_TEXT Copia  "), "\n"));
  ASSERT_EQ(cfg_read(CfgPath(), globals->cfg), "");
  const uint32_t setting = globals->server_changes;
  cfg_take_from_window("backup.example.com", "16550", 9);
  EXPECT_NE(globals->server_changes, setting) << "the new name must be resolved again";
  ASSERT_TRUE(cfg_save());

  // Exactly 29 lines in table order, each ending in CR LF; comments are gone.
  std::vector<std::string> expected = with_line("FROM_TEXT", "FROM_TEXT Copia  ");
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
    cfg_take_from_window(c.server, "7950", c.level);
    EXPECT_FALSE(cfg_save()) << c.what;
    EXPECT_EQ(read_file(CfgPath()), before) << c.what;
    ASSERT_EQ(rec.Boxes().size(), 1u) << c.what;
    EXPECT_EQ(rec.Boxes()[0].rfind("CFG ERROR: ", 0), 0u) << c.what;
  }
}

TEST_F(CfgTest, UnwritableFolderIsFatal) {
  write_file(Path("good.cfg"), join(good_lines(), "\n"));
  ASSERT_EQ(cfg_read(Path("good.cfg"), globals->cfg), "");
  // No etc folder: the file cannot be opened for writing.
  EXPECT_EXIT(cfg_save(), ::testing::ExitedWithCode(1), "");
  EXPECT_NE(read_file(day_log_path()).find("fopen(" + Path("etc/QuelvoCLI.cfg") + ",\"wb\") ("),
            std::string::npos);
}

}  // namespace
}  // namespace brisko::test
