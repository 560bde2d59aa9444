// The parameter file's format: its messages, its syntax, the checked values and
// the text it is written as.
#include "codec/cfg_format.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/cfg_lines.h"
#include "support/fixture.h"

namespace brisko::test {
namespace {

class CfgFormatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets its own temporary folder, with the parameter file in its etc subfolder;
    // TearDown removes the whole tree.
    dir = make_temp_dir("brisko-cfg");
    ::mkdir((dir + "/etc").c_str(), 0755);
  }
  void TearDown() override { remove_tree(dir); }
  std::string Path(const std::string& rel) const { return dir + "/" + rel; }
  std::string CfgPath() { return Path("etc/QuelvoCLI.cfg"); }
  void WriteCfg(const std::string& text) { write_file(CfgPath(), text); }
  // The parser's message, or "" when the file loads.
  std::string Read(const std::string& text, CfgValues* out = nullptr) {
    WriteCfg(text);
    CfgValues v;
    // cfg_read fills a local copy, and *out receives that copy even when loading fails.
    std::string err = cfg_read(CfgPath(), v);
    if (out) *out = v;
    return err;
  }

  std::string dir;
};

TEST_F(CfgFormatTest, EveryParserMessage) {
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

TEST_F(CfgFormatTest, UnopenableFileAndUnknownType) {
  CfgValues v;
  std::string err = cfg_read(Path("etc/none.cfg"), v);
  EXPECT_EQ(err, "fopen(" + Path("etc/none.cfg") + ",\"rb\") (No such file or directory)");

  WriteCfg("ODD 1\n");
  int32_t odd = 0;
  // The type code here is one the parser does not handle, and the entry with a null name ends the
  // table.
  std::vector<CfgParam> table = {{"ODD", 3, &odd, 0}, {nullptr, 0, nullptr, 0}};
  char buf[256];
  EXPECT_EQ(cfg_parse(CfgPath(), table, buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "Unknow type");
}

TEST_F(CfgFormatTest, MessageIsCutToTheCallersBuffer) {
  WriteCfg("NOPE x\n");
  CfgValues values;
  auto table = cfg_init_table(values);
  char buf[10];
  EXPECT_EQ(cfg_parse(CfgPath(), table, buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "Parameter");
}

TEST_F(CfgFormatTest, SyntaxTheFileMayUse) {
  // LF and CR LF; lower-case names, leading blanks and tabs, comments, empty lines,
  // several blanks or a tab after the name.
  std::vector<std::string> lines = good_lines();
  lines[0] = "\t  server_name   127.0.0.1";
  lines[1] = "Server_Port\t7950";
  lines.insert(lines.begin() + 2, "   # a comment");
  lines.insert(lines.begin() + 3, "");
  lines.insert(lines.begin() + 4, " \t ");
  // The same lines are read with both line ends. Values not changed above, such as API_PORT and
  // NOD32_PATH, must still come through from the good lines.
  for (const char* eol : {"\n", "\r\n"}) {
    CfgValues v;
    EXPECT_EQ(Read(join(lines, eol), &v), "") << "line end " << (eol[0] == '\r' ? "CR LF" : "LF");
    EXPECT_EQ(v.SERVER_NAME, "127.0.0.1");
    EXPECT_EQ(v.SERVER_PORT, "7950");
    EXPECT_EQ(v.API_PORT, 7951);
    EXPECT_EQ(v.NOD32_PATH, "tools\\fake-scanner");
  }
}

TEST_F(CfgFormatTest, ValuesAsLoaded) {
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
    // with_line swaps the key's line within the good file, so every other value stays valid and
    // only the case's line decides the result.
    ASSERT_EQ(Read(join(with_line(c.key, c.line), "\r\n"), &v), "") << c.line;
    if (c.field)
      EXPECT_EQ(v.*c.field, c.number) << c.line;
    else
      EXPECT_EQ(v.FROM_TEXT, c.text) << c.line;
  }
}

TEST_F(CfgFormatTest, LongLineIsReadInPieces) {
  // A line longer than 255 characters goes on as a new line, which here has no
  // separator after its first word.
  std::string line = "FROM_TEXT " + std::string(300, 'x');
  // The 310-character line is cut after 255 characters. The remaining run of x's is counted as the
  // next line, 15, and has no blank after its first word.
  EXPECT_EQ(Read(join(with_line("FROM_TEXT", line), "\n")),
            "Sintax error in line 15. Found '\\0' expected ' ' or '\\t'");
}

TEST_F(CfgFormatTest, ValuesThatSizesAndTimeOutsDependOnAreChecked) {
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
      // A refused value is only checked for naming its key; the exact wording is checked once,
      // below.
      EXPECT_NE(err.find(c.key), std::string::npos) << c.key << " " << c.value << ": " << err;
    }
  }
  // Any other piece size fails every compressed transfer with the server.
  EXPECT_EQ(Read(join(with_line("MAX_SOCKET_BLOCK", "MAX_SOCKET_BLOCK 1000"), "\n")),
            "Parameter MAX_SOCKET_BLOCK not a multiple of 16 (1000): both ends must cut compressed pieces alike");
}

TEST_F(CfgFormatTest, FailedLoadLeavesTheValuesAlone) {
  CfgValues values;
  values.SERVER_NAME = "before";
  WriteCfg(join(with_line("T_SER", "T_SER 0"), "\n"));
  // The file holds a valid SERVER_NAME line, yet the failure on T_SER 0 must leave the earlier
  // value untouched.
  EXPECT_NE(cfg_read(CfgPath(), values), "");
  EXPECT_EQ(values.SERVER_NAME, "before");
}

// The writer's text reads back as the values it was made from; a value that would
// not, or one out of range, is named instead.
TEST_F(CfgFormatTest, TextOfTheValuesReadsBackOrSaysWhyNot) {
  CfgValues values;
  ASSERT_EQ(Read(join(good_lines(), "\n"), &values), "");
  CfgText out = cfg_text(values);
  EXPECT_EQ(out.unreadable, nullptr);
  EXPECT_EQ(out.out_of_range, "");
  // The written text uses CR LF line ends, so the round trip compares against the good lines
  // joined that way.
  EXPECT_EQ(out.text, join(good_lines(), "\r\n"));

  struct Case {
    const char* what;
    std::string from_text;
    int32_t level;
    const char* unreadable;
    std::string out_of_range;
  } cases[] = {
      {"empty value", "", 6, "FROM_TEXT", ""},
      {"leading blank", " Copia", 6, "FROM_TEXT", ""},
      {"line end inside", "Copia\nT_SER 1", 6, "FROM_TEXT", ""},
      {"longer than a line", std::string(250, 'c'), 6, "FROM_TEXT", ""},
      {"level out of range", "Copia", 12, nullptr, "Parameter ZLIB_COMPRESSION_LEVEL out of range (12, expected 0 to 9)"},
  };
  // Each case starts from the loaded values and changes only FROM_TEXT and the level. The first
  // four FROM_TEXT values could not be read back as written, so the field is named. A level of 12
  // is reported as out of range instead.
  for (const auto& c : cases) {
    CfgValues bad = values;
    bad.FROM_TEXT = c.from_text;
    bad.ZLIB_COMPRESSION_LEVEL = c.level;
    CfgText t = cfg_text(bad);
    EXPECT_STREQ(t.unreadable, c.unreadable) << c.what;
    EXPECT_EQ(t.out_of_range, c.out_of_range) << c.what;
  }
}

}  // namespace
}  // namespace brisko::test
