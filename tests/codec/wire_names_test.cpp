// The names both ends hold to the same rules: configuration copy names and the
// files of an update offer, and the order of offered versions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/cfg_wire.h"
#include "codec/update_wire.h"

namespace brisko {
namespace {

// A name must begin with "etc\" exactly, case and backslash included. It may go one level down
// into "bdef" and nowhere else, and must end in a non-empty name. Any "..", even inside "x..y", is
// refused here. The std::string built with length 7 keeps its embedded NUL, so that case is really
// tested. "etc\" plus 253 characters, 257 in all, is the longest name accepted.
TEST(WireNamesTest, ConfigurationNamesStayInTheirTwoFolders) {
  for (const std::string& ok : std::vector<std::string>{"etc\\QuelvoCLI.cfg", "etc\\bdef\\Docs.items", "etc\\x.y", "etc\\" + std::string(253, 'n')})
    EXPECT_TRUE(cfg_wire_name_ok(ok)) << ok;
  for (const std::string& bad : std::vector<std::string>{"", "etc\\", "etc\\bdef\\", "etc\\.", "etc\\..", "etc\\..\\x", "etc\\x..y",
                                "etc\\bdef\\sub\\x", "etc\\a/b", "etc/a", "/etc/passwd", "ETC\\a", "tmp\\a",
                                std::string("etc\\a\0b", 7), "etc\\" + std::string(254, 'n')})
    EXPECT_FALSE(cfg_wire_name_ok(bad)) << bad;
  // Backslash separators become forward slashes, so the name becomes a relative local path.
  EXPECT_EQ(cfg_relative_path("etc\\bdef\\Docs"), "etc/bdef/Docs");
}

TEST(WireNamesTest, UpdateNamesStayBelowTheUpdateFolder) {
  // Prefixed with "update/" (7 characters), this name reaches UPDATE_PATH_MAX exactly. One more
  // character is refused.
  const std::string longest(UPDATE_PATH_MAX - 7, 'n');  // "update/" and the name fill the path
  for (const std::string& ok : std::vector<std::string>{"QuelvoCLI", "bin\\libz.so", "bin\\plugins\\a.so", "a..b", longest})
    EXPECT_TRUE(update_name_ok(ok)) << ok;
  // Empty components, whether leading, trailing or doubled backslashes, are refused. So are
  // forward slashes and control characters such as tab and 0x7f. Unlike configuration names,
  // "a..b" is accepted here.
  for (const std::string& bad : std::vector<std::string>{"", "..", ".", "..\\x", "bin\\..\\..\\x", "bin\\.\\x", "\\x", "x\\", "bin\\\\x",
                                "bin/x", "/etc/passwd", "a\tb", "a\x7f", longest + "n"})
    EXPECT_FALSE(update_name_ok(bad)) << bad;
  EXPECT_EQ(update_relative_path("bin\\plugins\\a.so"), "update/bin/plugins/a.so");
}

TEST(WireNamesTest, AVersionIsNewerByItsFirstDifferentNumber) {
  struct Case {
    Version4 offered, running;
    bool newer;
  };
  // The four numbers are compared in order, and the first one that differs decides. 0xFFFFFFFF
  // counts as the largest value, so the comparison is unsigned.
  for (const Case& c : {Case{{1, 0, 0, 2}, {1, 0, 0, 1}, true}, Case{{2, 0, 0, 0}, {1, 9, 9, 9}, true},
                        Case{{1, 0, 0, 1}, {1, 0, 0, 1}, false}, Case{{1, 9, 9, 9}, {2, 0, 0, 0}, false},
                        Case{{0xFFFFFFFFu, 0, 0, 0}, {1, 0, 0, 0}, true}})
    EXPECT_EQ(version_newer(c.offered, c.running), c.newer)
        << c.offered[0] << "." << c.offered[1] << "." << c.offered[2] << "." << c.offered[3];
  uint8_t bytes[UPDATE_VERSION_SIZE];
  // Writing a version into UPDATE_VERSION_SIZE bytes and parsing it back must give all four
  // numbers, including one that uses all four bytes of its field.
  put_update_version({1, 2, 3, 0x01020304u}, bytes);
  EXPECT_EQ(parse_update_version(bytes), (Version4{1, 2, 3, 0x01020304u}));
}

}  // namespace
}  // namespace brisko
