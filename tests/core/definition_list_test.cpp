// The definition list read and edited without the window: torn files, records that
// are not there, and edits that replace the file whole or not at all.
#include "core/definition_list.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/little_endian.h"
#include "support/file_size_limit.h"
#include "support/fixture.h"

namespace brisko::test {
namespace {

// Name, line feed, then id and maximum as 32-bit little-endian words; "Uno" gives 4 + 8 = 12
// bytes.
std::string list_record(const std::string& name, uint32_t id, uint32_t max) {
  return name + "\n" + u32le(id) + u32le(max);
}

class DefinitionListTest : public ProgramFolderTest {
 protected:
  void SetUp() override {
    ProgramFolderTest::SetUp();
    mkdir(Path("etc").c_str(), 0755);
    mkdir(Path("etc/bdef").c_str(), 0755);
  }
  std::string List() { return read_file(Path("etc/bdef/bdef")); }
  void WriteList(const std::string& bytes) { write_file(Path("etc/bdef/bdef"), bytes); }
  // directory_iterator order is unspecified, so the comparisons only use a folder with zero or one
  // entry.
  std::vector<std::string> FolderNames() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(Path("etc/bdef"))) names.push_back(e.path().filename());
    return names;
  }
};

TEST_F(DefinitionListTest, ReaderKeepsTheWholeRecordsOfATornList) {
  // Both records are 12 bytes, so the end of the whole records is 12 bytes times the number of
  // names read.
  const std::string uno = list_record("Uno", 1, 2), dos = list_record("Dos", 0, 1);
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> names;
    bool torn;
  } cases[] = {
      {"empty", "", {}, false},
      {"two whole records", uno + dos, {"Uno", "Dos"}, false},
      {"a name line without its words", uno + "Dos\n", {"Uno"}, true},
      {"a name without its line feed", uno + "Do", {"Uno"}, true},
      {"the maximum missing", uno + "Dos\n" + u32le(5), {"Uno"}, true},
      {"the first record cut", uno.substr(0, 6), {}, true},
  };
  for (const auto& c : cases) {
    WriteList(c.bytes);
    auto list = read_definition_list();
    // A torn list is not a read error: error stays 0, and torn() tells the two apart.
    EXPECT_EQ(list.error, 0) << c.what;
    std::vector<std::string> names;
    for (const auto& r : list.records) names.push_back(r.Name);
    EXPECT_EQ(names, c.names) << c.what;
    EXPECT_EQ(list.torn(), c.torn) << c.what;
    EXPECT_EQ(list.good_end, c.names.size() * uno.size()) << c.what;
  }
  unlink(Path("etc/bdef/bdef").c_str());
  // A missing list is the one case here with a nonzero error, the errno of the failed open.
  EXPECT_EQ(read_definition_list().error, ENOENT);
  // Code 0 maps to the incomplete-file text, the message used for a torn list.
  EXPECT_STREQ(read_error_text(0), "fichero incompleto");
}

TEST_F(DefinitionListTest, SetDefinitionIdWritesOnlyTheNamedRecord) {
  const std::string uno = list_record("Uno", 0, 2), dos = list_record("Dos", 0, 1);
  struct Case {
    const char* what;
    std::string before;
    std::string name;
    std::string after;
    bool found, torn;
  } cases[] = {
      {"the second of two", uno + dos, "Dos", uno + list_record("Dos", 55, 1), true, false},
      {"a name no record carries", uno + dos, "Tres", uno + dos, false, false},
      {"the case of a name counts", uno + dos, "dos", uno + dos, false, false},
      {"a torn list: the id is stored, the cut record dropped", uno + dos + "Tr", "Uno",
       list_record("Uno", 55, 2) + dos, true, true},
      {"a record cut inside its words is not written into", uno + "Dos\n" + u32le(0), "Dos", uno + "Dos\n" + u32le(0),
       false, true},
  };
  // Traced: a name must match exactly, case included; in a torn list a whole record is still
  // edited and the rewrite keeps only the whole records; a record cut inside its words is never
  // matched, so nothing is written.
  for (const auto& c : cases) {
    WriteList(c.before);
    RecordEdit edit = set_definition_id(c.name, 55);
    EXPECT_EQ(edit.found, c.found) << c.what;
    EXPECT_EQ(edit.torn, c.torn) << c.what;
    // ok() is true just when the record was found and written.
    EXPECT_EQ(edit.ok(), c.found) << c.what;
    EXPECT_EQ(List(), c.after) << c.what;
  }

  WriteList(uno + dos);
  // set_definition_max edits the same record but writes its second word.
  ASSERT_TRUE(set_definition_max("Uno", 9).ok());
  EXPECT_EQ(List(), list_record("Uno", 0, 9) + dos) << "the maximum is the record's other word";

  unlink(Path("etc/bdef/bdef").c_str());
  // With no list, the edit reports the open's errno and writes nothing.
  RecordEdit missing = set_definition_id("Uno", 55);
  EXPECT_EQ(missing.read_error, ENOENT);
  EXPECT_FALSE(missing.ok());
  EXPECT_EQ(FolderNames(), std::vector<std::string>{}) << "no list is made by an id";
}

// The list is written beside and renamed over: a reader holding the old file sees
// it whole, and a write that fails half-way leaves the old list in place.
TEST_F(DefinitionListTest, SetDefinitionIdReplacesTheListWhole) {
  const std::string before = list_record("Uno", 0, 2) + list_record("Dos", 0, 1);
  WriteList(before);
  // The old file is opened before the edit, so this descriptor keeps pointing at it whatever
  // happens to the name.
  int old_fd = open(Path("etc/bdef/bdef").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(old_fd, 0);
  ASSERT_TRUE(set_definition_id("Dos", 7).ok());
  char buf[64] = {};
  // pread reads from offset 0 without moving the descriptor; still reading the old bytes shows the
  // new list went to another file that was renamed over the name.
  ssize_t n = pread(old_fd, buf, sizeof buf, 0);
  close(old_fd);
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), before) << "the old file was not written in place";
  EXPECT_EQ(List(), list_record("Uno", 0, 2) + list_record("Dos", 7, 1));

  WriteList(before);
  RecordEdit edit;
  {
    // The new list is the same size as the old one, so a limit 3 bytes short stops its write with
    // EFBIG before any rename.
    FileSizeLimit limit(before.size() - 3);
    edit = set_definition_id("Dos", 7);
  }
  EXPECT_TRUE(edit.found);
  EXPECT_EQ(edit.write_error, EFBIG);
  EXPECT_EQ(List(), before);
  EXPECT_EQ(FolderNames(), std::vector<std::string>{"bdef"}) << "no temporary file is left";
}

TEST(DefinitionName, FirstProblemDecides) {
  // Each "ñ" is two bytes in UTF-8, so enye100 is 200 bytes but 100 characters.
  const std::string n100(100, 'a');
  std::string enye100;
  for (int i = 0; i < 100; ++i) enye100 += "ñ";
  struct Case {
    std::string name;
    NameProblem want;
    const char* fault;
  } cases[] = {
      {n100, NameProblem::None, "100 characters are allowed"},
      {n100 + "a", NameProblem::TooLong, "the 101st character"},
      {enye100, NameProblem::None, "length counts characters, not UTF-8 bytes"},
      {enye100 + "ñ", NameProblem::TooLong, "101 two-byte characters"},
      {n100 + "/", NameProblem::TooLong, "reaching the 101st character decides before its kind"},
      {"Copia ñandú-1_v2.0 ÑÁ", NameProblem::BadCharacter, "capital accented vowel"},
      {"Copia ñandú-1_v2.0 Ñàèìòù", NameProblem::None, "every allowed kind of character"},
      {"a/b", NameProblem::BadCharacter, "a path separator would leave the definitions folder"},
      {"a\\b", NameProblem::BadCharacter, "backslash"},
      {"tab\there", NameProblem::BadCharacter, "control character"},
      {"trunc\xC3", NameProblem::BadCharacter, "a cut UTF-8 sequence"},
      {"\xC3\x28", NameProblem::BadCharacter, "not an allowed letter after 0xC3"},
      {"", NameProblem::Empty, "empty"},
  };
  // Traced: n100 + "/" counts as too long because the 101st character is reached before its kind
  // is checked; a capital Ñ is allowed, but a capital accented vowel is not.
  for (const auto& c : cases) EXPECT_EQ(definition_name_problem(c.name), c.want) << c.fault;
}

}  // namespace
}  // namespace brisko::test
