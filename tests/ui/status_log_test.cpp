// The Qt status window: trimming, the character limit, tail replacement, colours,
// and the main window that holds it.
#include "ui/status_log.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <string>

#include "core/globals.h"
#include "core/log.h"
#include "platform/thread.h"
#include "ui/qt_window_services.h"
#include "ui/main_window.h"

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
  QTextDocument* doc = controls.rich.document();
  ASSERT_EQ(doc->toPlainText(), QStringLiteral("\n2007/10/29 09:05:03 OK!!! [09:05:04] aviso"));
  for (const auto& c : cases) {
    QTextCursor cur(doc);
    cur.setPosition(c.position + 1);  // the format of the character before the cursor
    EXPECT_EQ(cur.charFormat().foreground().color(), c.colour) << "position " << c.position;
  }
  EXPECT_EQ(qcolor_of(clBlue), QColor(0, 0, 255));
  EXPECT_EQ(qcolor_of(clOrange), QColor(0xFF, 0xA4, 0x48));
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
    EXPECT_EQ(form.Log().Control()->objectName(), QString::fromLatin1(c.kept));
    EXPECT_EQ(form.LogWin != nullptr, c.rich) << "the other control is gone";
    EXPECT_EQ(form.LogWinMEMO != nullptr, !c.rich);
    EXPECT_TRUE(form.Log().Text().isEmpty()) << "the kept control starts empty";
    EXPECT_TRUE(form.Log().Control()->property("readOnly").toBool());

    ws.StatusInsert("\r\n", "línea", clBlue);
    ws.SetStatusPanel(PANEL_SENT, "Enviados: 1.50 KB");
    ws.SetCaption("Brisko Copia Remota (USUARIO:   12 / 00000345)");
    EXPECT_EQ(form.Log().Text(), QStringLiteral("\nlínea"));
    EXPECT_EQ(form.Panel(PANEL_SENT), QStringLiteral("Enviados: 1.50 KB"));
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Brisko Copia Remota (USUARIO:   12 / 00000345)"));
    form.ShowDefinitionPage();
    EXPECT_EQ(form.Pages()->currentWidget(), form.TabSheet1);
    ws.ShowStatusWindow();
    EXPECT_EQ(form.Pages()->currentWidget(), form.TabSheet3);
  }
}

TEST(MainWindow, WorkerLinesArriveThroughTheEventQueue) {
  Globals globals;
  set_globals(&globals);
  MainWindow form;
  QtWindowServices ws(form, false);
  globals.ws = &ws;
  install_ui_dispatcher();
  std::atomic<bool> done{false};
  std::thread worker([&] {
    for (int i = 0; i < 50; ++i) status_log(LOG_NEWLINE, clBlue, 0, "desde el hilo %d", i);
    done = true;
  });
  // The GUI thread only runs its event loop; each line is a queued call.
  for (int rounds = 0; !done && rounds < 100000; ++rounds)
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
  worker.join();
  Dispatcher::Instance().ClearUiThread();
  set_globals(nullptr);
  EXPECT_TRUE(done);
  EXPECT_EQ(form.Log().LineCount(), 51);
  EXPECT_TRUE(form.Log().Text().endsWith(QStringLiteral("desde el hilo 49")));
}

}  // namespace
}  // namespace brisko::test
