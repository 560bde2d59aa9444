// Status lines, the day log and the error reporters.
#include "core/log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/globals.h"
#include "platform/thread.h"
#include "support/fake_clock.h"
#include "support/fixture.h"
#include "support/time_zone.h"

namespace brisko::test {
namespace {

// The fixed instant the fixture's fake clock starts at. With the zone pinned to UTC, stamps read
// 2007/10/29 09:05:03 and the day file is logs/2007/10/29.
constexpr std::time_t k20071029_090503 = 1193648703;  // UTC
// The last second of 28 October. The midnight tests start here so that the next clock reading
// falls on the 29th.
constexpr std::time_t k20071028_235959 = 1193615999;


// Runs each test in a program folder with the zone pinned to UTC and a fake clock, so every stamp
// and day-file path is fixed in advance.
class LogTest : public ProgramFolderTest {
 protected:
  // Pins the local zone to UTC for the test's lifetime, so a stamp's local date and time equal the
  // names of the constants above.
  test::ZoneGuard utc_{"UTC"};
  // Reads a day file by its year/month/day path under logs/, defaulting to the fake clock's day. A
  // day that was never written reads as empty, and the error-line test relies on that.
  std::string DayFile(const char* ymd = "2007/10/29") { return read_file(Path(std::string("logs/") + ymd)); }

  // Starts at k20071029_090503 without a step. The midnight tests move it with Set and make each
  // reading advance with SetStep.
  FakeClock clock{k20071029_090503};
};

// For every mode the test checks the prefix the window gets and the exact text appended to the day
// file. The text and colour must pass through unchanged.
TEST_F(LogTest, ModesInTheWindowAndTheDayFile) {
  struct Case {
    int mode;
    std::string window_prefix;
    std::string file_text;
  } cases[] = {
      {LOG_CONTINUE, "", "texto"},
      {LOG_STAMPED, "\r\n2007/10/29 09:05:03 ", "\n2007/10/29 09:05:03 texto"},
      {LOG_NEWLINE, "\r\n", "\ntexto"},
      {LOG_TIME, " [09:05:03] ", "texto"},  // the time mark never reaches the file
      {7, "", "texto"},                     // an unknown mode is mode 0
  };
  // All cases share one day file, so each compares the file before and after and checks only what
  // was appended.
  for (const auto& c : cases) {
    // rec records the window calls. Clearing it makes calls[0] this case's call.
    rec.Clear();
    std::string before = DayFile();
    // A third argument of 1 asks for the day file as well as the window.
    status_log(c.mode, clGreen, 1, "%s", "texto");
    auto calls = rec.Calls("status");
    ASSERT_EQ(calls.size(), 1u) << "mode " << c.mode;
    EXPECT_EQ(calls[0].prefix, c.window_prefix) << "mode " << c.mode;
    EXPECT_EQ(calls[0].text, "texto") << "mode " << c.mode;
    EXPECT_EQ(calls[0].colour, clGreen) << "mode " << c.mode;
    // The stamped mode appends "\n" + stamp + text and the newline mode appends "\n" + text. The
    // window's "\r\n" reaches the file as a bare "\n".
    EXPECT_EQ(DayFile(), before + c.file_text) << "mode " << c.mode;

    // Without the flag nothing reaches the file.
    before = DayFile();
    // A file flag of 0 still updates the window, but the day file must be left byte for byte as it
    // was.
    status_log(c.mode, clGreen, 0, "%s", "otro");
    EXPECT_EQ(DayFile(), before) << "mode " << c.mode;
  }
}

// status_log takes a printf format with arguments. status_log_text takes finished text, in which
// only "%%" is folded to "%".
TEST_F(LogTest, FormattedAndLiteralTexts) {
  struct Case {
    const char* what;
    // Each writer is a lambda, so both entry points go through the same window and file checks.
    std::function<void()> write;
    std::string shown;
  } cases[] = {
      {"status_log formats", [] { status_log(0, clBlack, 1, "%d ficheros al %d%%", 3, 50); }, "3 ficheros al 50%"},
      {"a worker's text: %% becomes %, the rest is literal",
       [] { status_log_text(0, clBlack, 1, "100%% de '%s' %d %n"); }, "100% de '%s' %d %n"},
  };
  for (const auto& c : cases) {
    rec.Clear();
    std::string before = DayFile();
    c.write();
    // Exactly one window call is made per write. With mode 0 it carries no prefix.
    ASSERT_EQ(rec.Calls("status").size(), 1u) << c.what;
    EXPECT_EQ(rec.Calls("status")[0].text, c.shown) << c.what;
    // Mode 0 appends the bare text, so the file must gain exactly what the window shows.
    EXPECT_EQ(DayFile(), before + c.shown) << c.what;
  }
}

// status_replace_tail_text rewrites the end of the window's last status line, folding "%%" to "%".
// It is used for a progress figure that changes in place.
TEST_F(LogTest, ReplaceTail) {
  status_log(0, clBlack, 1, "Enviando: %s", "  0.0%");
  // The new figure is as wide as "  0.0%", so the line reads as the old head followed by the new
  // tail.
  status_replace_tail_text(clGreen, " 42.5%%");
  EXPECT_EQ(rec.StatusText(), "Enviando:  42.5%");
  status_replace_tail_text(clGreen, "100.0%%");
  EXPECT_EQ(rec.StatusText(), "Enviando: 100.0%");
  auto tails = rec.Calls("tail");
  ASSERT_EQ(tails.size(), 2u);
  // Each tail call carries the colour it was given.
  EXPECT_EQ(tails[1].colour, clGreen);
  // Only the status_log line reached the file: tail replacements never touch it.
  EXPECT_EQ(DayFile(), "Enviando:   0.0%") << "replacements are window-only";
}

TEST_F(LogTest, OneClockReadingPerStampedLine) {
  // Every reading of the fake clock moves it a second on: two readings for one line
  // would give the window and the file different stamps, or put a line stamped on
  // one day into the next day's file.
  clock.Set(k20071028_235959);
  // Each reading now advances one second. The first line's single reading gives 23:59:59 on the
  // 28th, and the second line's reading falls on the 29th.
  clock.SetStep(std::chrono::seconds(1));
  status_log(LOG_STAMPED, clBlack, 1, "uno");
  status_log(LOG_STAMPED, clBlack, 1, "dos");
  auto calls = rec.Calls("status");
  ASSERT_EQ(calls.size(), 2u);
  // The window prefix and the 28 October file line both come from the same reading.
  EXPECT_EQ(calls[0].prefix, "\r\n2007/10/28 23:59:59 ");
  EXPECT_EQ(DayFile("2007/10/28"), "\n2007/10/28 23:59:59 uno");
  // Drops the "\r\n" of the window prefix, which leaves "stamp " as the file line carries it after
  // its "\n".
  const std::string second_stamp = calls[1].prefix.substr(2);
  // The second line must be filed under the day of its own stamp, with the same stamp the window
  // showed.
  EXPECT_EQ(DayFile("2007/10/29"), "\n" + second_stamp + "dos");
}

TEST_F(LogTest, OneClockReadingPerErrorLine) {
  // A second reading for the day file would put a line stamped on the last second
  // of a day into the next day's file.
  clock.Set(k20071028_235959);
  clock.SetStep(std::chrono::seconds(1));
  // Only the last component of the path is logged, as "bdef.cpp:7". The line format is
  // stamp|file:line|text ending in "\n".
  log_error("core/bdef.cpp", 7, "uno");
  EXPECT_EQ(DayFile("2007/10/28"), "2007/10/28 23:59:59|bdef.cpp:7|uno\n");
  // The clock has moved past midnight, yet nothing may reach the next day's file.
  EXPECT_EQ(DayFile("2007/10/29"), "");
}

// Two threads each write 1000 stamped lines of over 3000 bytes. The file must hold only whole
// lines, with each thread's lines in the order it wrote them.
TEST_F(LogTest, TwoThreadsNeverMixTheirLinesInTheDayFile) {
  constexpr int kLines = 1000;
  // Long payloads make it likely that any write not done as one whole line would show up
  // interleaved.
  const std::string payload[2] = {std::string(3000, 'a'), std::string(3000, 'b')};
  auto writer = [&](int id) {
    // The text "T<id>-<i>-<payload>" lets the parser recover which thread wrote the line and at
    // which step.
    for (int i = 0; i < kLines; ++i) status_log(LOG_STAMPED, clBlack, 1, "T%d-%d-%s", id, i, payload[id].c_str());
  };
  std::thread t0(writer, 0), t1(writer, 1);
  t0.join();
  t1.join();

  // Stamped lines begin with "\n", so the file starts with "\n" and each line runs up to the next
  // "\n".
  const std::string all = DayFile();
  std::map<int, int> next;  // each thread's lines arrive in its own order
  size_t start = 0, lines = 0;
  // An rfind anchored at 0 checks that the file opens with "\n".
  ASSERT_EQ(all.rfind("\n", 0), 0u);
  while (start < all.size()) {
    // The search starts one byte on, to skip the newline that opens this line.
    size_t end = all.find('\n', start + 1);
    std::string line = all.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
    // The next line's opening "\n" becomes the new start. On the last line, start jumps to the end
    // and ends the loop.
    start = end == std::string::npos ? all.size() : end;
    ASSERT_GT(line.size(), 20u);
    // The stamp "YYYY/MM/DD hh:mm:ss " takes 20 bytes, so the text starts at offset 20.
    std::string text = line.substr(20);  // after "YYYY/MM/DD hh:mm:ss "
    // The byte after "T" is the writer's id, '0' or '1'.
    int id = text[1] - '0';
    ASSERT_TRUE(id == 0 || id == 1) << line.substr(0, 40);
    // next[id] counts this writer's lines seen so far, so it must equal the line's i. A lost,
    // repeated or reordered line fails here.
    std::string expected = "T" + std::to_string(id) + "-" + std::to_string(next[id]) + "-" + payload[id];
    ASSERT_EQ(text, expected) << "line " << lines;
    ++next[id];
    ++lines;
  }
  // Both writers' lines all arrived: 2 × 1000.
  EXPECT_EQ(lines, 2u * kLines);
}

// A recorder that notes whether its most recent status insert ran on the dispatcher's
// user-interface thread.
class ThreadRecorder : public Recorder {
 public:
  void StatusInsert(const std::string& prefix, const std::string& text, TColor colour) override {
    // on_ui is atomic because the insert may run on either thread and the test reads the flag
    // afterwards.
    on_ui = Dispatcher::Instance().OnUiThread();
    Recorder::StatusInsert(prefix, text, colour);
  }
  std::atomic<bool> on_ui{false};
};

// A worker thread that writes 20 stamped status lines to the window only, with the file flag at 0.
class LoggingWorker : public TThread {
 protected:
  void Execute() override {
    for (int i = 0; i < 20; ++i) status_log(LOG_STAMPED, clBlue, 0, "paso %d", i);
  }
};

// The test thread becomes the user-interface thread and then blocks in WaitFor. The worker's
// window updates must be handed to it and served during that wait, or neither thread could go on.
TEST_F(LogTest, WorkerStatusLineWhileTheUiThreadWaitsForIt) {
  ThreadRecorder window;
  services().ws = &window;
  // Makes the calling thread the one the dispatcher hands window work to.
  Dispatcher::Instance().SetUiThread();
  LoggingWorker worker;
  // Starts the worker's Execute.
  worker.Resume();
  worker.WaitFor();  // must keep serving the worker's hand-overs
  // All 20 lines reached the window.
  EXPECT_EQ(window.Calls("status").size(), 20u);
  EXPECT_TRUE(window.on_ui) << "window work runs on the user-interface thread";
  EXPECT_TRUE(window.HasStatus("paso 19"));
}

// log_append adds raw text to today's day file. When it creates that file, it also adds the day to
// the history tree once.
TEST_F(LogTest, DayFileFoldersAndHistoryTree) {
  log_append("a");
  EXPECT_EQ(DayFile(), "a");
  // rec counts the history-tree additions under "tree".
  EXPECT_EQ(rec.Calls("tree").size(), 1u) << "a new day is added to the history tree";
  log_append("b");
  EXPECT_EQ(DayFile(), "ab");
  EXPECT_EQ(rec.Calls("tree").size(), 1u) << "an existing day is not";
  // The day file stays open between appends; one removed from under it (by hand, or
  // with its folders) is made again and listed again.
  ASSERT_EQ(unlink(Path("logs/2007/10/29").c_str()), 0);
  // With the file and its month folder gone, the next append must make both again.
  ASSERT_EQ(rmdir(Path("logs/2007/10").c_str()), 0);
  log_append("c");
  // The new file holds only what was written after the removal.
  EXPECT_EQ(DayFile(), "c");
  // The recreated day is listed in the tree a second time.
  EXPECT_EQ(rec.Calls("tree").size(), 2u);
}

// A folder sitting at the day file's path makes the open fail. Only that line's file copy is lost;
// the window and later appends are unaffected.
TEST_F(LogTest, UnopenableDayFileLosesOnlyThatText) {
  mkdir(Path("logs").c_str(), 0755);
  mkdir(Path("logs/2007").c_str(), 0755);
  mkdir(Path("logs/2007/10").c_str(), 0755);
  mkdir(Path("logs/2007/10/29").c_str(), 0755);  // a folder where the day file goes
  // The failed file write must not stop the window update.
  status_log(LOG_STAMPED, clRed, 1, "perdido");
  EXPECT_TRUE(rec.HasStatus("perdido")) << "the window still shows it";
  // Once the folder is gone, the next append creates a real file. It holds only "despues", so the
  // lost text was not kept back for later.
  rmdir(Path("logs/2007/10/29").c_str());
  log_append("despues");
  EXPECT_EQ(DayFile(), "despues");
}

// log_error writes only to the day file, and LOG_ERROR adds the caller's own file and line.
// warning_box only shows a box.
TEST_F(LogTest, ErrorReporters) {
  struct Case {
    const char* what;
    std::function<void()> report;
    std::string logged;
    std::vector<std::string> boxes;
  } cases[] = {
      {"log_error: the day file only", [] { log_error("C:\\src\\core\\bdef.cpp", 120, "ERROR: fopen(%s).", "x"); },
       "2007/10/29 09:05:03|bdef.cpp:120|ERROR: fopen(x).\n", {}},
      {"LOG_ERROR with a Unix path", [] { LOG_ERROR("fallo %d", 7); }, "2007/10/29 09:05:03|log_test.cpp:" + std::to_string(__LINE__) + "|fallo 7\n", {}},
      {"warning_box: a box only", [] { warning_box("x.cpp", 1, "Aviso %s", "uno"); }, "", {"Aviso uno\n"}},
  };
  for (const auto& c : cases) {
    rec.Clear();
    std::string before = DayFile();
    c.report();
    // Only the appended part is compared; warning_box appends nothing.
    EXPECT_EQ(DayFile(), before + c.logged) << c.what;
    // Boxes returns each box's text. warning_box's text ends with "\n".
    EXPECT_EQ(rec.Boxes(), c.boxes) << c.what;
  }
}

// fatal_error called from a thread other than the user-interface thread must log its line and end
// the whole process with status 1.
TEST_F(LogTest, FatalErrorFromAWorkerEndsTheProgram) {
  auto fatal_on_worker = [] {
    std::thread t([] { fatal_error("core/utils.cpp", 33, "ERROR: malloc() (%s).", "sin memoria"); });
    t.join();
    // Status 5 tells this case apart from the expected 1.
    std::_Exit(5);  // reached only when fatal_error returned
  };
  // EXPECT_EXIT runs the lambda in a child process and accepts any stderr output.
  EXPECT_EXIT(fatal_on_worker(), ::testing::ExitedWithCode(1), "");
  // The line the child logged before exiting is read back here from the same folder.
  EXPECT_EQ(DayFile(), "2007/10/29 09:05:03|utils.cpp:33|ERROR: malloc() (sin memoria).\n");
}

// Texts longer than LOG_TEXT_MAX bytes are cut without splitting a two-byte UTF-8 character.
TEST_F(LogTest, LongTextsAreCutOnACharacterBoundary) {
  std::string accents;
  // 3000 "á" make 6000 bytes, and the leading "x" adds one more.
  for (int i = 0; i < 3000; ++i) accents += "á";  // 2 bytes each
  status_log(0, clBlack, 0, "x%s", accents.c_str());
  status_log_text(0, clBlack, 0, "x" + accents);
  for (const auto& call : rec.Calls("status")) {
    EXPECT_LE(call.text.size(), LOG_TEXT_MAX);
    // "x" takes one byte and each "á" two, so any cut between characters leaves an odd length. An
    // even length would mean half a character.
    EXPECT_EQ(call.text.size() % 2, 1u) << "no half character at the end";
  }
  rec.Clear();
  warning_box("x", 1, "x%s", accents.c_str());
  ASSERT_EQ(rec.Boxes().size(), 1u);
  // The box text still ends with its "\n" after the cut.
  EXPECT_EQ(rec.Boxes()[0].back(), '\n');
  // One byte of "x", pairs of bytes, and one "\n" always add up to an even length.
  EXPECT_EQ(rec.Boxes()[0].size() % 2, 0u) << "x, whole characters and the line end";
}

}  // namespace
}  // namespace brisko::test
