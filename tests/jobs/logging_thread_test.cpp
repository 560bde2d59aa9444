// A worker's status lines: formatted on the worker, shown on the window's thread
// before the worker goes on, after the worker's own step.
#include "jobs/logging_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "core/globals.h"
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
  size_t shown_before;  // window lines when the worker's step ran
  size_t shown_after;   // window lines when Log returned
  int mode;
  std::string text;
};

class TwoLineWorker : public TLoggingThread {
 public:
  explicit TwoLineWorker(Recorder& window) : window_(window) {}
  std::vector<Seen> seen;

 protected:
  void Execute() override {
    Log(LOG_STAMPED, clRed, 0, "100%% de '%s' %d", "Docs", 7);
    seen.back().shown_after = window_.Calls("status").size();
    Log(LOG_CONTINUE, clGreen, 0, "OK");
    seen.back().shown_after = window_.Calls("status").size();
  }
  void Logged() override { seen.push_back({window_.Calls("status").size(), 0, LogMode, LogText}); }

 private:
  Recorder& window_;
};

class LoggingThreadTest : public ProgramFolderTest {
 protected:
  void TearDown() override {
    Dispatcher::Instance().ClearUiThread();
    ProgramFolderTest::TearDown();
  }
};

TEST_F(LoggingThreadTest, EachLineIsShownOnTheWindowThreadBeforeTheWorkerGoesOn) {
  UiRecorder window;
  services().ws = &window;
  Dispatcher::Instance().SetUiThread();
  TwoLineWorker worker(window);
  worker.Resume();
  worker.WaitFor();  // serves the worker's hand-overs meanwhile

  struct Expected {
    size_t shown_before;
    int mode;
    std::string text;
    TColor colour;
  } expected[] = {
      {0, LOG_STAMPED, "100% de 'Docs' 7", clRed},
      {1, LOG_CONTINUE, "OK", clGreen},
  };
  ASSERT_EQ(worker.seen.size(), std::size(expected));
  auto calls = window.Calls("status");
  ASSERT_EQ(calls.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    const auto& e = expected[i];
    const auto& s = worker.seen[i];
    EXPECT_EQ(s.shown_before, e.shown_before) << "line " << i << ": the worker's step runs before it is shown";
    EXPECT_EQ(s.shown_after, e.shown_before + 1) << "line " << i << ": shown before Log returns";
    EXPECT_EQ(s.mode, e.mode) << "line " << i;
    EXPECT_EQ(s.text, e.text) << "line " << i << ": formatted into the fields";
    EXPECT_EQ(calls[i].text, e.text) << "line " << i;
    EXPECT_EQ(calls[i].colour, e.colour) << "line " << i;
  }
  EXPECT_FALSE(window.off_ui) << "window work runs on the user-interface thread";
}

}  // namespace
}  // namespace brisko::test
