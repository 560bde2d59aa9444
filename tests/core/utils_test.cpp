// Formatters, stamps, record-file edits, folders, outside programs and shutdown.
#include "core/utils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

#include "core/globals.h"
#include "support/fake_clock.h"
#include "support/fake_shutdown.h"
#include "support/fixture.h"
#include "support/time_zone.h"

namespace brisko::test {
namespace {

// The deleter closes a FILE when its pointer leaves scope, even after a failed ASSERT returns
// early, and skips the null from a failed fopen.
struct FileCloser {
  void operator()(FILE* f) const {
    if (f) std::fclose(f);
  }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

constexpr std::time_t k20071029_090503_utc = 1193648703;

// Returns the permission and special bits, or 0 when stat fails.
mode_t mode_of(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// lstat makes a dangling symbolic link count as existing.
bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Takes exactly eight bytes so embedded NULs are kept, where the const char* constructor would
// stop at the first one.
std::string bin8(const char* eight) { return std::string(eight, 8); }

// ---------------------------------------------------------------- formatters

TEST(Formatters, SizeInUnits) {
  // A unit is used once the value reaches its size (1024, 1048576, 1073741824), with two decimals;
  // below 1024 it stays whole Bytes.
  struct Case {
    uint64_t bytes;
    const char* text;
  } cases[] = {
      {0, "Cuota: 0 Bytes"},
      {1023, "Cuota: 1023 Bytes"},
      {1024, "Cuota: 1.00 KB"},
      {1536, "Cuota: 1.50 KB"},
      {1048575, "Cuota: 1024.00 KB"},  // the quotient rounds up, the unit does not change
      {1048576, "Cuota: 1.00 MB"},
      {34209793, "Cuota: 32.62 MB"},  // through single precision; double would print 32.63
      {1073741823, "Cuota: 1024.00 MB"},
      {1073741824, "Cuota: 1.00 GB"},
      {5ULL << 40, "Cuota: 5120.00 GB"},  // the comparisons use all 64 bits
  };
  for (const auto& c : cases) EXPECT_EQ(format_size("Cuota: ", c.bytes), c.text) << c.bytes;
}

// Whole MB first, then the KB left, then the Bytes; 1048581 gives 1 MB, 0 KB, 5 Bytes, since lower
// units print even when zero.
TEST(Formatters, SizeExact) {
  struct Case {
    uint64_t bytes;
    const char* text;
  } cases[] = {
      {0, "Recibidos: 0 Bytes"},
      {1023, "Recibidos: 1023 Bytes"},
      {1024, "Recibidos: 1 KB, 0 Bytes"},
      {1049600, "Recibidos: 1 MB, 1 KB, 0 Bytes"},
      {1048576 + 5, "Recibidos: 1 MB, 0 KB, 5 Bytes"},
      {(1ULL << 42) + 1025, "Recibidos: 4194304 MB, 1 KB, 1 Bytes"},  // no 32-bit wrap
  };
  for (const auto& c : cases) EXPECT_EQ(format_size_exact("Recibidos: ", c.bytes), c.text) << c.bytes;
}

TEST(Formatters, Countdown) {
  // A unit appears only when more than one of it is left, so 3600 is 60 minutes. Zero parts after
  // the first are dropped, so 90000 gives 1 day and 60 minutes, and a negative count leaves only
  // the prefix.
  struct Case {
    int32_t seconds;
    const char* rest;
  } cases[] = {
      {0, "0 segundos"},
      {1, "1 segundos"},
      {60, "60 segundos"},  // a unit is used only when strictly more is left
      {61, "1 minutos, 1 segundos"},
      {3600, "60 minutos"},
      {3661, "1 horas, 1 minutos, 1 segundos"},
      {86400, "24 horas"},
      {86401, "1 días, 1 segundos"},
      {90000, "1 días, 60 minutos"},
      {-5, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_countdown(c.seconds), std::string("Copia automática en ") + c.rest) << c.seconds;
  }
}

// Every percent sign is doubled, so the result can be used as a printf-style format and prints the
// text unchanged.
TEST(Formatters, EscapePercent) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"", ""}, {"sin nada", "sin nada"}, {"100%", "100%%"}, {"%s%%", "%%s%%%%"}};
  for (const auto& c : cases) EXPECT_EQ(escape_percent(c.in), c.out);
}

// A stamp is an integer of decimal digit groups, so 20071029090503 prints as year/month/day
// hour:minute:second.
TEST(Stamps, NowAndFormat) {
  ZoneGuard zone("UTC");
  FakeClock clock(k20071029_090503_utc);
  EXPECT_EQ(now_stamp(), 20071029090503ULL);
  EXPECT_EQ(format_stamp(20071029090503ULL), "2007/10/29 09:05:03");
  EXPECT_EQ(format_stamp(20000101000000ULL), "2000/01/01 00:00:00");
}

// The conversion always assumes summer time, so a summer instant comes back unchanged and a winter
// one 3600 seconds early.
TEST(Stamps, ProgramTimeForcesTheDaylightFlag) {
  ZoneGuard zone("Europe/Madrid");
  FakeClock clock;
  struct Case {
    std::time_t now;
    std::time_t expected;
  } cases[] = {
      {1183280400, 1183280400},         // 2007-07-01 09:00:00 UTC, summer time read as summer time
      {1193648703, 1193648703 - 3600},  // 2007-10-29 09:05:03 UTC, winter time read as summer time: one hour early
  };
  for (const auto& c : cases) {
    clock.Set(c.now);
    EXPECT_EQ(now_time_t(), static_cast<int32_t>(c.expected));
  }
}

// ---------------------------------------------------------------- files

class FileEditTest : public ProgramFolderTest {
 protected:
  // Every edit test works on one file named f in the fixture's folder.
  std::string File() { return Path("f"); }
};

// Both checks return int, 1 or 0: a folder is no file, and a missing path is neither.
TEST_F(FileEditTest, ExistenceTests) {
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

// exists uses lstat, so even an empty file left behind by truncating a missing path would be
// caught.
TEST_F(FileEditTest, TruncateKeepsTheStartAndCreatesNothing) {
  write_file(File(), "0123456789");
  truncate_file(File(), 4);
  EXPECT_EQ(read_file(File()), "0123");
  truncate_file(Path("missing"), 0);
  EXPECT_FALSE(exists(Path("missing")));
}

// A line matches only when equal in full; the unterminated last line is compared without a line
// end, and text holding a line end never matches.
TEST_F(FileEditTest, HasLineComparesWholeLines) {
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

// The file is created on first use and each text gets a line end; a missing folder produces no
// message box.
TEST_F(FileEditTest, AppendLine) {
  append_line("uno", File());
  append_line("dos", File());
  EXPECT_EQ(read_file(File()), "uno\ndos\n");
  append_line("x", Path("no/such/folder/f"));  // no file, no report
  EXPECT_TRUE(rec.Boxes().empty());
}

// Only the first whole-line match goes, and without a match every byte stays, CRLF included.
TEST_F(FileEditTest, RemoveLine) {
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

// A record is n text lines, the first being the key, then m raw bytes. The edit steps record by
// record, so a key hidden in raw bytes is skipped and a torn last record is dropped whole.
TEST_F(FileEditTest, RemoveRecordFollowsTheRecordLayout) {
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

// Bytes from `from` up to `to` are removed. A negative start, a reversed range or an end past the
// file is refused with an error and the file is unchanged; the 20000-byte file needs several copy
// blocks.
TEST_F(FileEditTest, CutFileRange) {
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
    // Clearing per case keeps an earlier error from satisfying a later case's check.
    rec.Clear();
    write_file(File(), c.before);
    cut_file_range(File(), c.from, c.to);
    EXPECT_EQ(read_file(File()), c.after);
    EXPECT_EQ(rec.HasStatus("ERROR: Rango incorrecto"), c.refused) << rec.StatusText();
  }
}

// On a missing path each edit shows exactly one warning with the system's error text and creates
// nothing; on a read-only file one warning, content kept.
TEST_F(FileEditTest, AnEditThatCannotOpenTheFileWarnsAndChangesNothing) {
  write_file(Path("readonly"), "uno\ndos\n");
  chmod(Path("readonly").c_str(), 0444);
  // Effective user 0 ignores write bits, so the read-only half is skipped.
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

// The edit writes through the link, keeps the target's 0600 mode and leaves the link a link.
TEST_F(FileEditTest, AnEditKeepsTheModeAndReplacesThroughALink) {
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

// Copying starts where each stream stands and runs to the end, returning 1; the marks at 100 and
// 19999 check both ends.
TEST_F(FileEditTest, CopyStreamFromTheCurrentPositions) {
  std::string data(20000, 'x');
  data[100] = 'A';
  data[19999] = 'Z';
  write_file(Path("src"), data);
  {
    FilePtr src(std::fopen(Path("src").c_str(), "rbe"));
    FilePtr dst(std::fopen(Path("dst").c_str(), "wbe"));
    std::fseek(src.get(), 100, SEEK_SET);
    EXPECT_EQ(copy_stream(src.get(), dst.get()), 1);
  }
  EXPECT_EQ(read_file(Path("dst")), data.substr(100));
  FilePtr src(std::fopen(Path("src").c_str(), "rbe"));
  FilePtr read_only(std::fopen(Path("dst").c_str(), "rbe"));
  // A stream opened for reading cannot take the write, so the copy returns 0.
  EXPECT_EQ(copy_stream(src.get(), read_only.get()), 0);  // a short write
}

// ---------------------------------------------------------------- folders

TEST_F(FileEditTest, MakePathDirsMakesEveryFolderButNotTheFile) {
  // The last component is taken as a file name and not made; a doubled slash is tolerated.
  make_path_dirs(Path("a/b//c/fichero"));
  EXPECT_EQ(dir_exists(Path("a/b/c")), 1);
  EXPECT_FALSE(exists(Path("a/b/c/fichero")));
  make_path_dirs(Path("a/b/c/"));  // existing folders are no error
  EXPECT_EQ(dir_exists(Path("a/b/c")), 1);
}

// EXPECT_EXIT runs the call in a child process and expects it to exit with status 1.
TEST_F(FileEditTest, MakePathDirsThatCannotBeMadeIsFatal) {
  write_file(Path("plain"), "");
  EXPECT_EXIT(make_path_dirs(Path("plain/x/f")), ::testing::ExitedWithCode(1), "");
}

// Paths use backslashes relative to the program folder. The folder stays and its contents go, and
// links are removed as links, so their targets survive.
TEST_F(FileEditTest, DeleteTreeContentsStaysInsideAndNeverFollowsLinks) {
  mkdir(Path("outside").c_str(), 0755);
  write_file(Path("outside/keep.txt"), "keep");
  mkdir(Path("update").c_str(), 0755);
  mkdir(Path("update/sub").c_str(), 0755);
  mkdir(Path("update/sub/deeper").c_str(), 0755);
  write_file(Path("update/a.txt"), "a");
  write_file(Path("update/sub/deeper/c"), "c");
  ASSERT_EQ(symlink(Path("outside").c_str(), Path("update/sub/to_dir").c_str()), 0);
  ASSERT_EQ(symlink(Path("outside/keep.txt").c_str(), Path("update/to_file").c_str()), 0);

  delete_tree_contents("update\\");
  EXPECT_EQ(dir_exists(Path("update")), 1);
  EXPECT_EQ(system(("test -z \"$(ls -A '" + Path("update") + "')\"").c_str()), 0);
  EXPECT_EQ(read_file(Path("outside/keep.txt")), "keep");
  EXPECT_FALSE(rec.HasStatus("ERROR")) << rec.StatusText();
}

// Empty, absolute and climbing paths, and "." in any slash form, are refused with an error status
// before anything is deleted.
TEST_F(FileEditTest, DeleteTreeContentsRefusesPathsOutsideTheProgramFolder) {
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
  // A path that passes the check but is missing is reported with slashes in place of backslashes.
  EXPECT_TRUE(rec.HasStatus("ERROR: opendir(" + Path("falta/") + ") (No such file or directory).")) << rec.StatusText();
}

// A status line shows a path as it is: a '%' in it is not doubled on the way.
TEST_F(FileEditTest, RedLinesShowPathsWithPercentAsTheyAre) {
  write_file(Path("50%"), "0123456789");
  // The three paths reach the status through different messages: the opendir failure, the refused
  // folder and the refused range.
  struct Case {
    const char* fault;
    std::function<void()> act;
    std::string line;
  } cases[] = {
      {"opendir names the folder", [] { delete_tree_contents("falta%d\\"); },
       "ERROR: opendir(" + Path("falta%d/") + ") ("},
      {"a refused folder", [] { delete_tree_contents("/tmp/100%/"); }, "'/tmp/100%/'"},
      {"a refused range", [this] { cut_file_range(Path("50%"), 8, 11); }, "'" + Path("50%") + "'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    rec.Clear();
    c.act();
    EXPECT_TRUE(rec.HasStatus(c.line)) << rec.StatusText();
    EXPECT_FALSE(rec.HasStatus("%%")) << rec.StatusText();
  }
}

// ---------------------------------------------------------------- outside programs

TEST_F(FileEditTest, RunAndWaitRunsTheShellAndWaits) {
  EXPECT_TRUE(run_and_wait("sleep 0.2; echo hecho > '" + Path("out") + "'"));
  EXPECT_EQ(read_file(Path("out")), "hecho\n");  // the file is there: it waited
  // stdin is /dev/null, so a reader of stdin ends at once instead of waiting.
  EXPECT_TRUE(run_and_wait("cat > '" + Path("stdin") + "'"));
  EXPECT_EQ(read_file(Path("stdin")), "");
}

// Parameters reach the script only as $1 to $3, so the hostile value's quotes, semicolon and
// substitution print literally and "*" is not expanded.
TEST_F(FileEditTest, RunAndWaitArgsNeverPastesParametersIntoTheShell) {
  const std::string hostile = "a b; touch '" + Path("pwned") + "' $(touch '" + Path("pwned2") + "') \"'";
  EXPECT_TRUE(run_and_wait_args("printf '%s|%s' \"$1\" \"$2\" > \"$3\"", {hostile, "*", Path("out")}));
  EXPECT_EQ(read_file(Path("out")), hostile + "|*");
  EXPECT_FALSE(exists(Path("pwned")));
  EXPECT_FALSE(exists(Path("pwned2")));
}

// Descriptor 47 lacks close-on-exec. The shell lists its descriptors and compares field 6 of its
// stat, the session ID, with its PID, which match only for a session leader.
TEST_F(FileEditTest, TheChildGetsItsOwnSessionAndNoOtherDescriptor) {
  int opened = ::open(Path("").c_str(), O_RDONLY);  // no close-on-exec on purpose
  ASSERT_GE(opened, 0);
  ASSERT_EQ(::dup2(opened, 47), 47);
  ::close(opened);
  EXPECT_TRUE(run_and_wait("ls /proc/$$/fd > '" + Path("fds") +
                           "'; awk '{ print ($6 == '$$') ? \"lider\" : \"no\" }' /proc/$$/stat > '" +
                           Path("sid") + "'"));
  ::close(47);
  std::string fds = read_file(Path("fds"));
  EXPECT_EQ(fds.find("47\n"), std::string::npos) << fds;
  EXPECT_EQ(read_file(Path("sid")), "lider\n");
}

// The exit code comes back as is; death by SIGTERM gives 128 + 15 = 143, and a program that cannot
// start or an empty argument list gives -1.
TEST(RunProgram, ExitStatus) {
  struct Case {
    std::vector<std::string> argv;
    int status;
  } cases[] = {
      {{"sh", "-c", "exit 0"}, 0},
      {{"sh", "-c", "exit 3"}, 3},
      {{"sh", "-c", "kill -TERM $$"}, 128 + 15},
      {{"/no/such/program"}, -1},
      {{}, -1},
  };
  for (const auto& c : cases) EXPECT_EQ(run_program(c.argv), c.status) << (c.argv.empty() ? "" : c.argv.back());
}

// ---------------------------------------------------------------- shutdown

TEST_F(FileEditTest, ShutdownGoesThroughTheInstalledService) {
  const std::string notice = "Brisko Copia Remota. Pulse el botón cancelar para anular el cierre del equipo.";
  {
    FakeShutdownGuard guard;
    EXPECT_EQ(shutdown_computer(notice), 1);
    EXPECT_EQ(abort_shutdown(), 1);
    guard.fake.answer = 0;  // the system refuses
    EXPECT_EQ(shutdown_computer(notice), 0);
    EXPECT_EQ(guard.fake.calls, (std::vector<std::string>{"shutdown", "abort", "shutdown"}));
    EXPECT_EQ(guard.fake.messages, (std::vector<std::string>{notice, notice}));
  }
  // Without a service nothing happens, and the user is told.
  EXPECT_EQ(shutdown_computer(notice), 0);
  EXPECT_EQ(abort_shutdown(), 0);
  EXPECT_TRUE(rec.HasStatus("ERROR: No hay servicio de apagado del equipo.")) << rec.StatusText();
}

}  // namespace
}  // namespace brisko::test
