// The Qt status window: trimming, the character limit, tail replacement, colours,
// and the main window that holds it.
// Before Qt, whose "slots" keyword would clash with the fixture.
#include "support/fake_clock.h"
#include "support/fixture.h"
#include "support/time_zone.h"
#include "ui/status_log.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <thread>
#include <sstream>
#include <unistd.h>
#include <string>
#include <vector>

#include "core/globals.h"
#include "core/log.h"
#include "platform/thread.h"
#include "support/event_loop.h"
#include "ui/definitions_page.h"
#include "ui/log_page.h"
#include "ui/main_window.h"
#include "ui/qt_window_services.h"
#include "ui/ui_batch.h"

namespace brisko::test {
namespace {

class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "test_status_log";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QApplication>(argc, argv);
  }
  void TearDown() override { app_.reset(); }

 private:
  std::unique_ptr<QApplication> app_;
};
const auto* const qt_env = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// Both kinds of status window, so every case runs on each.
struct Controls {
  QTextEdit rich;
  QPlainTextEdit plain;
  StatusLog Make(bool is_rich) {
    StatusLog log;
    if (is_rich)
      log.Attach(&rich);
    else
      log.Attach(&plain);
    return log;
  }
  void Show(bool is_rich) {
    if (is_rich)
      rich.show();
    else
      plain.show();
    QApplication::processEvents();
  }
};

// Fills the window with `lines` lines "L1" .. "Ln" (the first line has no break
// before it).
void fill_lines(StatusLog& log, int lines) {
  for (int i = 1; i <= lines; ++i)
    log.Insert(i == 1 ? "" : "\r\n", "L" + std::to_string(i), clBlack);
}

TEST(StatusLog, TrimAtTheLineLimit) {
  struct Case {
    int lines_before;
    int lines_after;  // after one more insert of text without a line break
    const char* first_line;
  } cases[] = {
      {511, 511, "L1"},
      {512, 512, "L1"},   // 512 lines are allowed
      {513, 462, "L52"},  // the 513th line makes the next insert delete the first 51
  };
  for (bool rich : {true, false}) {
    for (const auto& c : cases) {
      Controls controls;
      StatusLog log = controls.Make(rich);
      fill_lines(log, c.lines_before);
      ASSERT_EQ(log.LineCount(), c.lines_before);
      log.Insert("", " fin", clRed);
      EXPECT_EQ(log.LineCount(), c.lines_after) << (rich ? "rich " : "plain ") << c.lines_before;
      EXPECT_TRUE(log.Text().startsWith(QString::fromLatin1(c.first_line) + "\n"))
          << (rich ? "rich " : "plain ") << c.lines_before;
      EXPECT_TRUE(log.Text().endsWith(QStringLiteral("L%1 fin").arg(c.lines_before)));
      EXPECT_TRUE(log.CaretAtEnd());
    }
  }
}

TEST(StatusLog, MakeRoomForTheSummary) {
  struct Case {
    int lines_before;
    int lines_after;
    const char* first_line;
  } cases[] = {
      {437, 437, "L1"},   // 75 lines still free
      {438, 363, "L76"},  // one short: the 75 oldest go
      {450, 375, "L76"},
  };
  for (bool rich : {true, false}) {
    for (const auto& c : cases) {
      Controls controls;
      StatusLog log = controls.Make(rich);
      fill_lines(log, c.lines_before);
      log.MakeRoom(75);
      EXPECT_EQ(log.LineCount(), c.lines_after) << (rich ? "rich " : "plain ") << c.lines_before;
      EXPECT_TRUE(log.Text().startsWith(QString::fromLatin1(c.first_line) + "\n")) << c.lines_before;
      EXPECT_TRUE(log.CaretAtEnd());
    }
  }
}

TEST(StatusLog, CharacterLimit) {
  for (bool rich : {true, false}) {
    Controls controls;
    StatusLog log = controls.Make(rich);
    for (int i = 0; i < 20; ++i) log.Insert(i == 0 ? "" : "\r\n", std::string(100000, 'x'), clBlack);
    // Five characters short of the limit.
    log.Insert("\r\n", std::string(StatusLog::kMaxChars - log.CharCount() - 1 - 5, 'y'), clBlack);
    ASSERT_EQ(log.CharCount(), StatusLog::kMaxChars - 5);
    log.Insert("\r\n", "abcdefgh", clBlack);  // the line break and four letters fit
    EXPECT_EQ(log.CharCount(), StatusLog::kMaxChars) << (rich ? "rich" : "plain");
    EXPECT_TRUE(log.Text().endsWith(QStringLiteral("y\nabcd"))) << (rich ? "rich" : "plain");
    log.Insert("\r\nprefijo ", "más", clRed);  // nothing fits any more
    EXPECT_EQ(log.CharCount(), StatusLog::kMaxChars) << (rich ? "rich" : "plain");
    EXPECT_TRUE(log.Text().endsWith(QStringLiteral("abcd")));
  }
}

TEST(StatusLog, ReplaceTail) {
  struct Case {
    const char* what;
    std::string before;
    std::string replacement;
    QString after;
  } cases[] = {
      {"progress figure", "Enviando fichero:   0.0%", " 42.5%", QStringLiteral("Enviando fichero:  42.5%")},
      {"counts characters, not bytes", "Recibido: ñññ", "áé", QStringLiteral("Recibido: ñáé")},
      {"longer than the text replaces all", "abc", "wxyz", QStringLiteral("wxyz")},
      {"a line break is one character", "uno\r\ndos", "X\r\nYYY", QStringLiteral("unX\nYYY")},
  };
  for (bool rich : {true, false}) {
    for (const auto& c : cases) {
      Controls controls;
      StatusLog log = controls.Make(rich);
      log.Insert("", c.before, clBlack);
      log.ReplaceTail(c.replacement, clGreen);
      EXPECT_EQ(log.Text(), c.after) << c.what << (rich ? " rich" : " plain");
      EXPECT_TRUE(log.CaretAtEnd()) << c.what;
    }
  }
}

TEST(StatusLog, ColoursOfPrefixAndText) {
  Controls controls;
  StatusLog log = controls.Make(true);
  log.Insert("\r\n2007/10/29 09:05:03 ", "ERROR", clRed);
  log.ReplaceTail("OK!!!", clGreen);
  log.Insert(" [09:05:04] ", "aviso", clMaroon);
  struct Case {
    int position;  // a character of the text
    QColor colour;
  } cases[] = {
      {1, QColor(0, 0, 0)},       // stamp in black
      {21, QColor(0, 128, 0)},    // replaced tail in its colour
      {30, QColor(0, 0, 0)},      // time mark in black
      {40, QColor(128, 0, 0)},    // clMaroon 0x000080 is red 128
  };
  // Read through the log: out of sight, that is when its lines reach the document.
  ASSERT_EQ(log.Text(), QStringLiteral("\n2007/10/29 09:05:03 OK!!! [09:05:04] aviso"));
  QTextDocument* doc = controls.rich.document();
  for (const auto& c : cases) {
    QTextCursor cur(doc);
    cur.setPosition(c.position + 1);  // the format of the character before the cursor
    EXPECT_EQ(cur.charFormat().foreground().color(), c.colour) << "position " << c.position;
  }
  EXPECT_EQ(qcolor_of(clBlue), QColor(0, 0, 255));
  EXPECT_EQ(qcolor_of(clOrange), QColor(0xFF, 0xA4, 0x48));
}

// One write to the status window: an insert, or a tail replacement (no prefix).
struct Write {
  bool tail;
  std::string prefix;
  std::string text;
  TColor colour;
};

void apply(StatusLog& log, const std::vector<Write>& writes) {
  for (const Write& w : writes) {
    if (w.tail)
      log.ReplaceTail(w.text, w.colour);
    else
      log.Insert(w.prefix, w.text, w.colour);
  }
}

// A file's lines as the backup writes them: the line, a place-holder, its progress
// replaced twice, then the end of the line.
std::vector<Write> file_lines(int first, int count, size_t width = 1) {
  std::vector<Write> out;
  for (int i = first; i < first + count; ++i) {
    out.push_back({false, "\r\n", "Fichero " + std::to_string(i) + std::string(width, ' ') + "  0%", clBlue});
    out.push_back({true, "", " 50%", clMaroon});
    out.push_back({true, "", "100%", clGreen});
    out.push_back({false, "", " OK", clGreen});
  }
  return out;
}

// What the window shows: the text, and with the rich control every character's colour
// (read through the log first, which puts lines held out of sight into the document).
QString shown(Controls& controls, const StatusLog& log, bool rich) {
  (void)log.Text();
  return rich ? controls.rich.document()->toHtml() : controls.plain.document()->toPlainText();
}

// Writes handed over in one batch leave the window exactly as the same writes made
// one by one, in sight and out of it: across the line trim, up to the character
// limit, and with a tail replacement after the batch.
TEST(StatusLog, ABatchLeavesWhatOneByOneLeft) {
  struct Case {
    const char* what;
    int lines_before;
    std::vector<Write> writes;
  } cases[] = {
      {"a few lines", 3, file_lines(4, 3)},
      {"crosses the trim", 500, file_lines(501, 30)},
      {"crosses the trim twice", 505, file_lines(506, 120)},
      {"a batch starting just past the limit", 513, file_lines(514, 2)},
      {"reaches the character limit", 1, file_lines(2, 25, 100000)},
  };
  for (bool in_sight : {true, false})
  for (bool rich : {true, false}) {
    for (const auto& c : cases) {
      const std::string what = std::string(c.what) + (rich ? " rich" : " plain") + (in_sight ? "" : " unseen");
      Controls one, batched;
      StatusLog a = one.Make(rich);
      StatusLog b = batched.Make(rich);
      if (in_sight) {
        one.Show(rich);
        batched.Show(rich);
      }
      fill_lines(a, c.lines_before);
      fill_lines(b, c.lines_before);
      apply(a, c.writes);
      ui_batch::Begin();
      apply(b, c.writes);
      ui_batch::End();
      EXPECT_EQ(b.LineCount(), a.LineCount()) << what;
      EXPECT_EQ(b.CharCount(), a.CharCount()) << what;
      EXPECT_EQ(shown(batched, b, rich), shown(one, a, rich)) << what;
      EXPECT_TRUE(b.CaretAtEnd()) << what;

      a.ReplaceTail("FIN", clRed);
      b.ReplaceTail("FIN", clRed);
      EXPECT_EQ(shown(batched, b, rich), shown(one, a, rich)) << what << ", tail after the batch";
      EXPECT_TRUE(b.CaretAtEnd()) << what;
    }
  }
}

TEST(MainWindow, ControlsAndWindowServices) {
  struct Case {
    bool rich;
    const char* kept;
  } cases[] = {{true, "LogWin"}, {false, "LogWinMEMO"}};
  for (const auto& c : cases) {
    MainWindow form;
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Brisko Copia Remota"));
    EXPECT_EQ(form.Panel(PANEL_SENT), QStringLiteral("Enviados: 0 Bytes"));
    EXPECT_EQ(form.Panel(PANEL_RECEIVED), QStringLiteral("Recibidos: 0 Bytes"));
    QtWindowServices ws(form, false);
    ws.StatusInsert("", "antes", clBlack);
    form.ChooseLogControl(c.rich);
    EXPECT_EQ(form.Logs().Log().Control()->objectName(), QString::fromLatin1(c.kept));
    EXPECT_EQ(form.Logs().LogWin != nullptr, c.rich) << "the other control is gone";
    EXPECT_EQ(form.Logs().LogWinMEMO != nullptr, !c.rich);
    EXPECT_TRUE(form.Logs().Log().Text().isEmpty()) << "the kept control starts empty";
    EXPECT_TRUE(form.Logs().Log().Control()->property("readOnly").toBool());

    ws.StatusInsert("\r\n", "línea", clBlue);
    ws.SetStatusPanel(PANEL_SENT, "Enviados: 1.50 KB");
    ws.SetCaption("Brisko Copia Remota (USUARIO:   12 / 00000345)");
    EXPECT_EQ(form.Logs().Log().Text(), QStringLiteral("\nlínea"));
    EXPECT_EQ(form.Panel(PANEL_SENT), QStringLiteral("Enviados: 1.50 KB"));
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Brisko Copia Remota (USUARIO:   12 / 00000345)"));
    form.ShowDefinitionPage();
    EXPECT_EQ(form.Pages()->currentWidget(), form.Definitions().TabSheet1);
    ws.ShowStatusWindow();
    EXPECT_EQ(form.Pages()->currentWidget(), form.Logs().TabSheet3);
  }
}

// The end of the text is drawn inside the control's visible part.
bool last_line_in_view(QWidget* control) {
  QRect end;
  QRect seen;
  if (auto* rich = qobject_cast<QTextEdit*>(control)) {
    QTextCursor c(rich->document());
    c.movePosition(QTextCursor::End);
    end = rich->cursorRect(c);
    seen = rich->viewport()->rect();
  } else if (auto* plain = qobject_cast<QPlainTextEdit*>(control)) {
    QTextCursor c(plain->document());
    c.movePosition(QTextCursor::End);
    end = plain->cursorRect(c);
    seen = plain->viewport()->rect();
  }
  return !end.isNull() && seen.contains(end);
}

// The window resized while the status page is in front, in both directions and
// to another width (which wraps lines afresh): the last line stays in view.
TEST(MainWindow, ResizedStatusWindowKeepsItsLastLineInView) {
  const QSize sizes[] = {{640, 480}, {1024, 768}, {700, 900}, {1600, 500}, {800, 600}};
  for (bool rich : {true, false}) {
    MainWindow form;
    QtWindowServices ws(form, false);
    form.ChooseLogControl(rich);
    form.resize(900, 600);
    form.show();
    ws.ShowStatusWindow();
    QApplication::processEvents();
    for (int i = 1; i <= 300; ++i)
      ws.StatusInsert(i == 1 ? "" : "\r\n", "Línea " + std::to_string(i) + std::string(i % 7 * 12, 'x'), clBlack);
    QApplication::processEvents();
    ASSERT_TRUE(last_line_in_view(form.Logs().Log().Control()));
    for (const QSize& size : sizes) {
      form.resize(size);
      QApplication::processEvents();
      const std::string where = (rich ? "rich, " : "plain, ") + std::to_string(size.width()) + "x" +
                                std::to_string(size.height());
      EXPECT_TRUE(last_line_in_view(form.Logs().Log().Control())) << where;
    }
  }
}

// Without a display the status window is also written to standard output, which
// a clear cannot empty: the text after a clear starts on a line of its own, while
// a continued line ("... OK") stays whole and no empty line is added.
TEST(MainWindow, StandardOutputNeverJoinsALineToTheNext) {
  struct Step {
    const char* prefix;
    const char* text;
    bool clear_before;
  };
  const std::string banner = std::string(20, '-') + "\r\n  Brisko Copia Remota\r\n";
  const struct {
    const char* name;
    std::vector<Step> steps;
    std::string out;
  } cases[] = {
      {"launch, then the backup's banner",
       {{"\r\n[stamp] ", "Lanzando copia remota de la definición: Demo", false}, {"", banner.c_str(), true}},
       "\n[stamp] Lanzando copia remota de la definición: Demo\n" + std::string(20, '-') +
           "\n  Brisko Copia Remota\n"},
      {"a line already ended",
       {{"", "Fin de la copia\r\n", false}, {"", banner.c_str(), true}},
       "Fin de la copia\n" + std::string(20, '-') + "\n  Brisko Copia Remota\n"},
      {"clear before anything", {{"", banner.c_str(), true}}, std::string(20, '-') + "\n  Brisko Copia Remota\n"},
      {"continued line",
       {{"\r\n[stamp] ", "Conectando ... ", false}, {"", "OK", false}, {"\r\n[stamp] ", "Fin", false}},
       "\n[stamp] Conectando ... OK\n[stamp] Fin"},
      {"two clears",
       {{"\r\n", "Uno", false}, {"", "", true}, {"", "Dos", true}},
       "\nUno\nDos"},
  };
  for (const auto& c : cases) {
    MainWindow form;
    QtWindowServices ws(form, true);
    ::testing::internal::CaptureStdout();
    for (const Step& step : c.steps) {
      if (step.clear_before) ws.StatusClear();
      ws.StatusInsert(step.prefix, step.text, clBlack);
    }
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.out) << c.name;
  }
}

TEST(MainWindow, WorkerLinesArriveThroughTheEventQueue) {
  Globals globals;
  services().globals = &globals;
  MainWindow form;
  QtWindowServices ws(form, false);
  services().ws = &ws;
  install_ui_dispatcher();
  std::atomic<bool> done{false};
  std::thread worker([&] {
    for (int i = 0; i < 50; ++i) status_log(LOG_NEWLINE, clBlue, 0, "desde el hilo %d", i);
    done = true;
  });
  // The GUI thread only runs its event loop; each line is a queued call.
  const bool ended = serve_events_until([&] { return done.load(); });
  Dispatcher::Instance().ClearUiThread();  // a worker left waiting runs its line itself
  worker.join();
  services().globals = nullptr;
  ASSERT_TRUE(ended);
  EXPECT_EQ(form.Logs().Log().LineCount(), 51);
  EXPECT_TRUE(form.Logs().Log().Text().endsWith(QStringLiteral("desde el hilo 49")));
}


// Status lines of worker threads, as the running program gets them: through the
// event loop, some waited for (a worker's Synchronize) and some posted (an
// exchange's), gathered into batches.
class WindowLinesTest : public ProgramFolderTest {
 protected:
  void SetUp() override {
    ProgramFolderTest::SetUp();
    form_ = std::make_unique<MainWindow>();
    form_->ChooseLogControl(true);
    ws_ = std::make_unique<QtWindowServices>(*form_, false);
    services().ws = ws_.get();
  }
  void TearDown() override {
    Dispatcher::Instance().ClearUiThread();
    services().ws = &rec;
    ws_.reset();
    form_.reset();
    ProgramFolderTest::TearDown();
  }
  // Runs the workers while this thread only serves its event loop.
  void ThroughTheEventLoop(std::vector<std::function<void()>> bodies) {
    install_ui_dispatcher();
    std::atomic<int> running{static_cast<int>(bodies.size())};
    std::vector<std::thread> workers;
    for (auto& body : bodies)
      workers.emplace_back([&running, body] {
        body();
        TThread::Synchronize([] {});  // as an exchange ends: everything it posted is shown
        --running;
      });
    const bool ended = serve_events_until([&] { return running == 0; });
    Dispatcher::Instance().ClearUiThread();  // a worker left waiting runs its lines itself
    for (auto& w : workers) w.join();
    ASSERT_TRUE(ended) << "the workers' lines never all came through the event loop";
  }
  std::string DayFile() { return read_file(Path("logs/2007/10/29")); }

  ZoneGuard utc_{"UTC"};
  FakeClock clock_{1193648703};  // 2007/10/29 09:05:03, standing still
  std::unique_ptr<MainWindow> form_;
  std::unique_ptr<QtWindowServices> ws_;
};

// A status line, waited for or posted.
void line(bool posted, int mode, TColor colour, const std::string& text) {
  if (!posted) return status_log_text(mode, colour, 1, text);
  Dispatcher::Instance().Post([=] { status_log_text(mode, colour, 1, text); });
}

// Lines of four threads, two that wait for each (as workers do) and two that post
// them (as exchanges do), each arrive whole and in its thread's order, in the window
// and in the day file alike.
TEST_F(WindowLinesTest, LinesOfSeveralThreadsArriveWholeAndInOrder) {
  constexpr int kThreads = 4;
  constexpr int kLines = 250;  // 1,000 lines: the window is trimmed on the way
  std::vector<std::function<void()>> bodies;
  for (int id = 0; id < kThreads; ++id)
    bodies.push_back([id] {
      for (int i = 0; i < kLines; ++i)
        line(id % 2 == 1, LOG_STAMPED, clBlue, "T" + std::to_string(id) + "-" + std::to_string(i) + "-" + std::string(40, 'a' + id));
    });
  ThroughTheEventLoop(bodies);

  auto check = [&](const std::string& all, const char* where, int expected) {
    std::map<int, int> next;
    std::istringstream in(all);
    std::string l;
    int count = 0;
    for (std::getline(in, l); std::getline(in, l);) {  // the text starts with a line break
      ASSERT_GT(l.size(), 20u) << where;
      std::string text = l.substr(20);  // after "YYYY/MM/DD hh:mm:ss "
      int id = text[1] - '0';
      ASSERT_TRUE(id >= 0 && id < kThreads) << where << ": " << l;
      if (next.count(id) == 0) next[id] = std::stoi(text.substr(3));  // the window lost its oldest lines
      const std::string expected_text =
          "T" + std::to_string(id) + "-" + std::to_string(next[id]) + "-" + std::string(40, 'a' + id);
      ASSERT_EQ(text, expected_text) << where;
      ++next[id];
      ++count;
    }
    // The window keeps only its last lines: a thread that ended early may be gone.
    for (const auto& [id, after_last] : next) EXPECT_EQ(after_last, kLines) << where << " thread " << id;
    if (expected) {
      EXPECT_EQ(count, expected) << where;
    }
    EXPECT_GE(count, StatusLog::kMaxLines - StatusLog::kTrimLines) << where;
  };
  check(DayFile(), "day file", kThreads * kLines);
  check(form_->Logs().Log().Text().toStdString(), "window", 0);
  EXPECT_LE(form_->Logs().Log().LineCount(), StatusLog::kMaxLines + 1);
  EXPECT_TRUE(form_->Logs().Log().CaretAtEnd());
}

// An exchange's writes of every kind, made one by one on this thread and then
// posted through the event loop in batches, leave the same window and the same day
// file.
TEST_F(WindowLinesTest, BatchesLeaveWhatOneByOneLeft) {
  auto script = [] {
    const bool posted = true;
    for (int i = 0; i < 200; ++i) {
      line(posted, LOG_STAMPED, clBlue, "Fichero: /datos/nota" + std::to_string(i) + ".txt ");
      line(posted, LOG_NEWLINE, clBlack, "    Copia completa del fichero ...   0.0%%");
      for (const char* figure : {" 42.5%%", "100.0%%"}) {
        if (posted)
          Dispatcher::Instance().Post([figure] { status_replace_tail_text(clMaroon, figure); });
        else
          status_replace_tail_text(clMaroon, figure);
      }
      line(posted, LOG_CONTINUE, clGreen, " OK (5.77 KB/2.93 KB) [49.22%%]");
      line(posted, LOG_TIME, clPurple, "listo");
    }
  };
  script();
  (void)form_->Logs().Log().Text();  // lines held out of sight go into the document
  const QString window_one_by_one = form_->Logs().LogWin->document()->toHtml();
  const std::string file_one_by_one = DayFile();
  ASSERT_FALSE(file_one_by_one.empty());

  ws_->StatusClear();
  ASSERT_EQ(::unlink(Path("logs/2007/10/29").c_str()), 0);
  ThroughTheEventLoop({script});
  (void)form_->Logs().Log().Text();
  EXPECT_EQ(form_->Logs().LogWin->document()->toHtml(), window_one_by_one);
  EXPECT_EQ(DayFile(), file_one_by_one);
}

}  // namespace
}  // namespace brisko::test
