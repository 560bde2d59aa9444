// In-place edits of record files: lines, records and byte ranges.
#include "core/record_edit.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "support/fixture.h"

namespace brisko::test {
namespace {

// Returns the permission bits of the path, following links, or 0 when stat fails.
mode_t mode_of(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Uses lstat, so a link counts as existing even when its target does not.
bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}


// The working file for each test is "f" in the program folder.
class RecordEditTest : public ProgramFolderTest {
 protected:
  std::string File() { return Path("f"); }
};

// file_has_line gives 1 only when some line equals the text exactly, including an empty line and a
// last line with no line end. A missing file gives 0.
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
  // "dos\n" and "uno\ndos" cross a line end, so no single line equals them.
  for (const auto& c : cases) EXPECT_EQ(file_has_line(c.text, File()), c.found) << c.text;
  EXPECT_EQ(file_has_line("uno", Path("missing")), 0);
}

// append_line adds the text and a "\n". An unopenable path is skipped silently.
TEST_F(RecordEditTest, AppendLine) {
  append_line("uno", File());
  append_line("dos", File());
  EXPECT_EQ(read_file(File()), "uno\ndos\n");
  append_line("x", Path("no/such/folder/f"));  // no file, no report
  EXPECT_TRUE(rec.Boxes().empty());
}

// remove_line drops only the first line equal to the text and keeps every other byte, "\r"
// included. None of these cases may show a box.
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
    // Adds the case's name to any failure inside the loop.
    SCOPED_TRACE(c.fault);
    write_file(File(), c.before);
    remove_line(c.text, File());
    EXPECT_EQ(read_file(File()), c.after);
  }
  EXPECT_TRUE(rec.Boxes().empty());
}

// On a missing or read-only file the edit shows one box, creates nothing and leaves the contents
// as they were.
TEST_F(RecordEditTest, AnEditThatCannotOpenTheFileWarnsAndChangesNothing) {
  write_file(Path("readonly"), "uno\ndos\n");
  chmod(Path("readonly").c_str(), 0444);
  // Root's writes ignore the 0444 mode, so the read-only half of the check is skipped for root.
  bool root = ::geteuid() == 0;  // root writes anyway
  struct Case {
    const char* what;
    std::function<void(const std::string&)> edit;
  } cases[] = {
      {"remove_line", [](const std::string& p) { remove_line("uno", p); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    rec.Clear();
    c.edit(Path("missing"));
    ASSERT_EQ(rec.Boxes().size(), 1u);
    // The box text includes the path and the system's error text.
    EXPECT_EQ(rec.Boxes()[0], "ATENCION: No se pudo abrir el fichero '" + Path("missing") +
                                  "': No such file or directory\n");
    // A failed edit must not leave a new file behind.
    EXPECT_FALSE(exists(Path("missing")));
    if (root) continue;
    rec.Clear();
    c.edit(Path("readonly"));
    EXPECT_EQ(rec.Boxes().size(), 1u);
    EXPECT_EQ(read_file(Path("readonly")), "uno\ndos\n");
  }
}

// Editing through a symlink rewrites the target and keeps its 0600 mode. The link stays a link.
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
