// In-place edits of record files: lines, records and byte ranges.
#include "core/record_edit.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "support/fixture.h"

namespace brisko::test {
namespace {

mode_t mode_of(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

std::string bin8(const char* eight) { return std::string(eight, 8); }

class RecordEditTest : public ProgramFolderTest {
 protected:
  std::string File() { return Path("f"); }
};

TEST_F(RecordEditTest, HasLineComparesWholeLines) {
  write_file(File(), "uno\ndos\n\ntres");  // the last line has no line end
  struct Case {
    const char* text;
    int found;
  } cases[] = {
      {"uno", 1}, {"dos", 1}, {"", 1}, {"tres", 1},
      {"tre", 0},  // dropping the last byte of "tres" would match this
      {"do", 0},   {"dos\n", 0}, {"uno\ndos", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(file_has_line(c.text, File()), c.found) << c.text;
  EXPECT_EQ(file_has_line("uno", Path("missing")), 0);
}

TEST_F(RecordEditTest, AppendLine) {
  append_line("uno", File());
  append_line("dos", File());
  EXPECT_EQ(read_file(File()), "uno\ndos\n");
  append_line("x", Path("no/such/folder/f"));  // no file, no report
  EXPECT_TRUE(rec.Boxes().empty());
}

TEST_F(RecordEditTest, RemoveLine) {
  struct Case {
    const char* fault;
    std::string before;
    std::string text;
    std::string after;
  } cases[] = {
      {"a middle line", "uno\ndos\ntres\n", "dos", "uno\ntres\n"},
      {"only the first of two equal lines", "a\nb\na\n", "a", "b\na\n"},
      {"a last line without a line end", "uno\ndos", "dos", "uno\n"},
      {"a prefix of the last line is no match", "uno\ndos", "do", "uno\ndos"},
      {"a longer line is no match", "dosx\ndos\n", "dos", "dosx\n"},
      {"no match leaves every byte", "uno\r\ndos\r\n", "uno", "uno\r\ndos\r\n"},
      {"the only line", "solo\n", "solo", ""},
      {"an empty line", "a\n\nb\n", "", "a\nb\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    write_file(File(), c.before);
    remove_line(c.text, File());
    EXPECT_EQ(read_file(File()), c.after);
  }
  EXPECT_TRUE(rec.Boxes().empty());
}

TEST_F(RecordEditTest, RemoveRecordFollowsTheRecordLayout) {
  // Definition list: a name line and 8 bytes; the bytes may hold line ends.
  const std::string casa = "casa\n" + bin8("\nb\n\0\0\0\0\0");
  const std::string b = "b\n" + bin8("\x01\x02\x03\x04\x05\x06\x07\x08");
  const std::string c = "c\n" + bin8("\0\0\0\0\0\0\0\x09");
  // Items file: a display line, a path line and 4 bytes.
  const std::string item1 = "Documentos\n/home/u/Documentos/\n" + std::string("\x07\0\0\0", 4);
  const std::string item2 = "notas.txt\n/home/u/notas.txt\n" + std::string("\x09\0\0\0", 4);
  struct Case {
    const char* fault;
    std::string before;
    std::string key;
    int n, m;
    std::string after;
  } cases[] = {
      {"the first record", casa + b + c, "casa", 1, 8, b + c},
      {"a middle record whose key also hides in the bytes before it", casa + b + c, "b", 1, 8, casa + c},
      {"the last record", casa + b + c, "c", 1, 8, casa + b},
      {"no record has the key: byte for byte", casa + b + c, "nada", 1, 8, casa + b + c},
      {"a key that is only a prefix", casa + b, "cas", 1, 8, casa + b},
      {"an item by its display line", item1 + item2, "Documentos", 2, 4, item2},
      {"a path line is not a key", item1 + item2, "/home/u/notas.txt", 2, 4, item1 + item2},
      {"a torn last record goes whole", casa + "b\n\x01\x02", "b", 1, 8, casa},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.fault);
    write_file(File(), k.before);
    remove_record(k.key, k.n, k.m, File());
    EXPECT_EQ(read_file(File()), k.after);
  }
}

TEST_F(RecordEditTest, CutFileRange) {
  std::string big(20000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  struct Case {
    const char* fault;
    std::string before;
    int64_t from, to;
    std::string after;
    bool refused;
  } cases[] = {
      {"the whole file", "0123456789", 0, 10, "", false},
      {"the last record ends the file at from", "0123456789", 7, 10, "0123456", false},
      {"the first bytes", "0123456789", 0, 3, "3456789", false},
      {"the middle", "0123456789", 3, 5, "01256789", false},
      {"an empty range", "0123456789", 5, 5, "0123456789", false},
      {"more than one copy block", big, 100, 9000, big.substr(0, 100) + big.substr(9000), false},
      {"a negative start", "0123456789", -1, 3, "0123456789", true},
      {"a reversed range", "0123456789", 5, 3, "0123456789", true},
      {"past the end", "0123456789", 8, 11, "0123456789", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    rec.Clear();
    write_file(File(), c.before);
    cut_file_range(File(), c.from, c.to);
    EXPECT_EQ(read_file(File()), c.after);
    EXPECT_EQ(rec.HasStatus("ERROR: Rango incorrecto"), c.refused) << rec.StatusText();
  }
}

TEST_F(RecordEditTest, AnEditThatCannotOpenTheFileWarnsAndChangesNothing) {
  write_file(Path("readonly"), "uno\ndos\n");
  chmod(Path("readonly").c_str(), 0444);
  bool root = ::geteuid() == 0;  // root writes anyway
  struct Case {
    const char* what;
    std::function<void(const std::string&)> edit;
  } cases[] = {
      {"remove_line", [](const std::string& p) { remove_line("uno", p); }},
      {"remove_record", [](const std::string& p) { remove_record("uno", 1, 0, p); }},
      {"cut_file_range", [](const std::string& p) { cut_file_range(p, 0, 2); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    rec.Clear();
    c.edit(Path("missing"));
    ASSERT_EQ(rec.Boxes().size(), 1u);
    EXPECT_EQ(rec.Boxes()[0], "ATENCION: No se pudo abrir el fichero '" + Path("missing") +
                                  "': No such file or directory\n");
    EXPECT_FALSE(exists(Path("missing")));
    if (root) continue;
    rec.Clear();
    c.edit(Path("readonly"));
    EXPECT_EQ(rec.Boxes().size(), 1u);
    EXPECT_EQ(read_file(Path("readonly")), "uno\ndos\n");
  }
}

TEST_F(RecordEditTest, AnEditKeepsTheModeAndReplacesThroughALink) {
  write_file(File(), "uno\ndos\n");
  chmod(File().c_str(), 0600);
  ASSERT_EQ(symlink(File().c_str(), Path("link").c_str()), 0);
  remove_line("uno", Path("link"));
  EXPECT_EQ(read_file(File()), "dos\n");
  EXPECT_EQ(mode_of(File()), 0600u);
  struct stat st;
  ASSERT_EQ(lstat(Path("link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  // No temporary copy left beside it.
  EXPECT_NE(system(("ls '" + File() + "'.* >/dev/null 2>&1").c_str()), 0);
}

}  // namespace
}  // namespace brisko::test
