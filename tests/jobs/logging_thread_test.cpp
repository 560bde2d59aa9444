// A worker's status lines: formatted on the worker, after the worker's own step,
// and shown on the window's thread in the order written, also behind the lines a
// worker writes without queueing them.
#include "jobs/logging_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "core/globals.h"
#include "core/log.h"
#include "platform/thread.h"
#include "support/fixture.h"
#include "support/recorder.h"

namespace brisko::test {
namespace {

class UiRecorder : public Recorder {
 public:
  void StatusInsert(const std::string& prefix, const std::string& text, TColor colour) override {
    if (!Dispatcher::Instance().OnUiThread()) off_ui = true;
    Recorder::StatusInsert(prefix, text, colour);
  }
  std::atomic<bool> off_ui{false};
};

struct Seen {
  int mode;
  std::string text;
};

class LineWorker : public TLoggingThread {
 public:
  std::vector<Seen> seen;

 protected:
  void Execute() override {
    Log(LOG_STAMPED, clRed, 1, "100%% de '%s' %d", "Docs", 7);
    Log(LOG_CONTINUE, clGreen, 1, " OK");
    // Written straight, not queued: each must still come after the lines above.
    log_error("Prueba", 7, "error de prueba");
    status_log(LOG_STAMPED, clBlue, 1, "directa");
    log_append("\nfin");
  }
  void Logged() override { seen.push_back({LogMode, LogText}); }
};

class LoggingThreadTest : public ProgramFolderTest {
 protected:
  void TearDown() override {
    Dispatcher::Instance().ClearUiThread();
    ProgramFolderTest::TearDown();
  }
};

TEST_F(LoggingThreadTest, LinesAreShownOnTheWindowThreadInTheOrderWritten) {
  UiRecorder window;
  services().ws = &window;
  Dispatcher::Instance().SetUiThread();
  LineWorker worker;
  worker.Resume();
  worker.WaitFor();  // serves the worker's hand-overs meanwhile

  struct Expected {
    int mode;
    std::string text;
    TColor colour;
  } expected[] = {
      {LOG_STAMPED, "100% de 'Docs' 7", clRed},
      {LOG_CONTINUE, " OK", clGreen},
  };
  ASSERT_EQ(worker.seen.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(worker.seen[i].mode, expected[i].mode) << "line " << i;
    EXPECT_EQ(worker.seen[i].text, expected[i].text) << "line " << i << ": formatted into the fields";
  }
  auto calls = window.Calls("status");
  ASSERT_EQ(calls.size(), 3u);
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(calls[i].text, expected[i].text) << "line " << i;
    EXPECT_EQ(calls[i].colour, expected[i].colour) << "line " << i;
  }
  EXPECT_EQ(calls[2].text, "directa") << "a line written straight goes behind the queued ones";
  EXPECT_FALSE(window.off_ui) << "window work runs on the user-interface thread";

  const std::string day = read_file(day_log_path());
  // The day file keeps the order the worker wrote in.
  const char* in_order[] = {"100% de 'Docs' 7 OK", "error de prueba", "directa", "\nfin"};
  size_t last = 0;
  for (const char* text : in_order) {
    const size_t at = day.find(text);
    ASSERT_NE(at, std::string::npos) << text << " in " << day;
    EXPECT_GE(at, last) << text << " in " << day;
    last = at;
  }
}

}  // namespace
}  // namespace brisko::test
