// The status window written while nobody can see it (window hidden, minimised, or
// another page in front) lays nothing out, and once shown holds exactly what a
// window written in sight holds.
#include "support/qt_environment.h"
#include "ui/status_log.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ui/log_page.h"
#include "ui/main_window.h"
#include "ui/qt_window_services.h"
#include "ui/ui_batch.h"

BRISKO_QT_TEST_APPLICATION("test_status_log_unseen");

namespace brisko::test {
namespace {

// One write: an insert, or a tail replacement (no prefix); `batch` opens or
// closes a batch of window work instead.
struct Write {
  enum Kind { kInsert, kTail, kBegin, kEnd } kind;
  std::string prefix;
  std::string text;
  TColor colour;
};

void write_all(StatusLog& log, const std::vector<Write>& writes) {
  for (const Write& w : writes) {
    switch (w.kind) {
      case Write::kInsert: log.Insert(w.prefix, w.text, w.colour); break;
      case Write::kTail: log.ReplaceTail(w.text, w.colour); break;
      case Write::kBegin: ui_batch::Begin(); break;
      case Write::kEnd: ui_batch::End(); break;
    }
  }
}

// A file's lines as the backup writes them: the line with a place-holder, its
// progress replaced twice, the end of the line; every `batch` files one batch.
std::vector<Write> file_lines(int first, int count, size_t width = 1, int batch = 0) {
  std::vector<Write> out;
  for (int i = first; i < first + count; ++i) {
    if (batch && (i - first) % batch == 0) out.push_back({Write::kBegin, "", "", 0});
    out.push_back({Write::kInsert, "\r\n", "Fichero " + std::to_string(i) + std::string(width, ' ') + "  0%", clBlue});
    out.push_back({Write::kTail, "", " 50%", clMaroon});
    out.push_back({Write::kTail, "", "100%", clGreen});
    out.push_back({Write::kInsert, " [09:05:04] ", "OK", clGreen});
    if (batch && ((i - first) % batch == batch - 1 || i == first + count - 1)) out.push_back({Write::kEnd, "", "", 0});
  }
  return out;
}

// Texts that hold a paragraph separator: two lines each, which the trim counts.
std::vector<Write> split_lines(int count) {
  std::vector<Write> out;
  for (int i = 0; i < count; ++i)
    out.push_back({Write::kInsert, "\r\n", "parte " + std::to_string(i) + "\xE2\x80\xA9segunda", clBlue});
  return out;
}

// A status window of either kind in a window of its own, of a fixed size.
struct Window {
  explicit Window(bool rich) : rich(rich) {
    frame.resize(420, 300);
    if (rich) {
      control = new QTextEdit(&frame);
      log.Attach(static_cast<QTextEdit*>(control));
    } else {
      control = new QPlainTextEdit(&frame);
      log.Attach(static_cast<QPlainTextEdit*>(control));
    }
    control->setGeometry(0, 0, 420, 300);
  }
  QTextDocument* Document() const {
    if (rich) return static_cast<QTextEdit*>(control)->document();
    return static_cast<QPlainTextEdit*>(control)->document();
  }
  // With the rich control every character's colour too.
  QString Shown() const { return rich ? Document()->toHtml() : Document()->toPlainText(); }
  int LaidOutBlocks() const {
    int n = 0;
    for (QTextBlock b = Document()->begin(); b.isValid(); b = b.next()) n += b.layout()->lineCount() > 0;
    return n;
  }
  // The caret, at the end, is in view.
  bool ScrolledToTheEnd() const {
    const QRect caret = rich ? static_cast<QTextEdit*>(control)->cursorRect()
                             : static_cast<QPlainTextEdit*>(control)->cursorRect();
    return control->viewport()->rect().contains(caret);
  }

  bool rich;
  QWidget frame;
  QAbstractScrollArea* control = nullptr;
  StatusLog log;
};

// The ways out of sight and back.
struct Sight {
  const char* what;
  std::function<void(Window&)> away;
  std::function<void(Window&)> back;
};
const Sight kSights[] = {
    {"window hidden", [](Window& w) { w.frame.hide(); }, [](Window& w) { w.frame.show(); }},
    {"window minimised", [](Window& w) { w.frame.showMinimized(); }, [](Window& w) { w.frame.showNormal(); }},
    {"control hidden", [](Window& w) { w.control->hide(); }, [](Window& w) { w.control->show(); }},
};

// What a window written in sight shows, compared with one written out of sight in
// the given parts (true: out of sight) and then shown; with read, its text is also
// read while out of sight.
void expect_same_as_in_sight(bool rich, const Sight& sight, const std::vector<std::vector<Write>>& parts,
                             const std::vector<bool>& unseen, bool read, const std::string& what) {
  Window seen(rich), other(rich);
  seen.frame.show();
  other.frame.show();
  QApplication::processEvents();
  for (size_t i = 0; i < parts.size(); ++i) {
    write_all(seen.log, parts[i]);
    if (!unseen[i]) {
      write_all(other.log, parts[i]);
      continue;
    }
    sight.away(other);
    QApplication::processEvents();
    write_all(other.log, parts[i]);
    if (read) {
      EXPECT_EQ(other.log.Text(), seen.log.Text()) << what << ", part " << i << ": the text is there all along";
    }
    EXPECT_EQ(other.LaidOutBlocks(), 0) << what << ", part " << i << ": nothing laid out out of sight";
    sight.back(other);
    QApplication::processEvents();
  }
  QApplication::processEvents();
  EXPECT_EQ(other.log.LineCount(), seen.log.LineCount()) << what;
  EXPECT_EQ(other.log.CharCount(), seen.log.CharCount()) << what;
  EXPECT_EQ(other.Shown(), seen.Shown()) << what;
  EXPECT_TRUE(other.log.CaretAtEnd()) << what;
  EXPECT_GT(other.LaidOutBlocks(), 0) << what << ": laid out once in sight";
  EXPECT_TRUE(seen.ScrolledToTheEnd()) << what;
  EXPECT_TRUE(other.ScrolledToTheEnd()) << what;

  // Later writes in sight go on alike.
  write_all(seen.log, file_lines(9000, 2));
  write_all(other.log, file_lines(9000, 2));
  EXPECT_EQ(other.Shown(), seen.Shown()) << what << ", after";
  EXPECT_TRUE(other.ScrolledToTheEnd()) << what << ", after";
}

TEST(StatusLogUnseen, WrittenOutOfSightShowsWhatInSightShowed) {
  struct Case {
    const char* what;
    std::vector<std::vector<Write>> parts;
    std::vector<bool> unseen;
  } cases[] = {
      {"a few lines", {file_lines(1, 5)}, {true}},
      {"across the trim twice, in batches", {file_lines(1, 640, 1, 7)}, {true}},
      {"in sight, away, back", {file_lines(1, 300, 1, 5), file_lines(301, 400, 1, 5), file_lines(701, 30)}, {false, true, false}},
      {"away twice", {file_lines(1, 530), file_lines(531, 10), file_lines(541, 100, 1, 9)}, {true, false, true}},
      {"up to the character limit, then a tail", {file_lines(1, 22, 100000), file_lines(23, 3)}, {true, true}},
      {"breaks of every kind and tails across them",
       {file_lines(1, 3),
        {{Write::kInsert, "\r\n", "uno\rdos\xE2\x80\xA9tres\xEF\xB7\x90" "cuatro", clRed},
         {Write::kTail, "", "X\r\nY", clGreen},
         {Write::kTail, "", "0123456789012345678901234567890", clPurple},
         {Write::kInsert, "", "", clBlue},
         {Write::kInsert, "\r\n", "", clBlue},
         {Write::kTail, "", "Z", clOrange}},
        file_lines(4, 2)},
       {false, true, true}},
      {"paragraph separators across the trim", {split_lines(300), file_lines(1, 2)}, {true, true}},
  };
  for (bool rich : {true, false})
    for (const Sight& sight : kSights)
      for (const Case& c : cases)
        for (bool read : {true, false})
          expect_same_as_in_sight(rich, sight, c.parts, c.unseen, read,
                                  std::string(c.what) + ", " + sight.what + (rich ? ", rich" : ", plain") +
                                      (read ? ", read out of sight" : ""));
}

// Shown again in the middle of a batch (a hand-over that brings the status page to
// the front), the batch's lines before and after it all show.
TEST(StatusLogUnseen, ShownInTheMiddleOfABatch) {
  for (bool rich : {true, false}) {
    Window seen(rich), other(rich);
    seen.frame.show();
    QApplication::processEvents();
    ui_batch::Begin();
    write_all(seen.log, file_lines(1, 600));
    write_all(other.log, file_lines(1, 600));
    other.frame.show();
    write_all(seen.log, file_lines(601, 3));
    write_all(other.log, file_lines(601, 3));
    ui_batch::End();
    QApplication::processEvents();
    EXPECT_EQ(other.Shown(), seen.Shown()) << (rich ? "rich" : "plain");
    EXPECT_TRUE(other.log.CaretAtEnd());
    EXPECT_TRUE(other.ScrolledToTheEnd()) << (rich ? "rich" : "plain");
  }
}

// The main window's kept control, behind another page and then brought to the front.
TEST(StatusLogUnseen, StatusPageBehindAnotherPage) {
  for (bool rich : {true, false}) {
    MainWindow form;
    form.ChooseLogControl(rich);
    QtWindowServices ws(form, false);
    form.show();
    form.ShowDefinitionPage();
    QApplication::processEvents();
    ASSERT_FALSE(form.Logs().Log().Control()->isVisible());
    for (int i = 0; i < 600; ++i) ws.StatusInsert("\r\n", "línea " + std::to_string(i), clBlue);
    ws.StatusReplaceTail("FIN", clRed);
    auto* control = static_cast<QAbstractScrollArea*>(form.Logs().Log().Control());
    EXPECT_TRUE(form.Logs().Log().Text().endsWith(QStringLiteral("línea FIN")));
    // Read out of sight, the lines are in the control's document and still not laid out.
    const QString text = rich ? form.Logs().LogWin->toPlainText() : form.Logs().LogWinMEMO->toPlainText();
    EXPECT_TRUE(text.endsWith(QStringLiteral("línea FIN"))) << (rich ? "rich" : "plain");
    QTextDocument* doc = rich ? form.Logs().LogWin->document() : form.Logs().LogWinMEMO->document();
    int laid_out = 0;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) laid_out += b.layout()->lineCount() > 0;
    EXPECT_EQ(laid_out, 0) << (rich ? "rich" : "plain");

    ws.ShowStatusWindow();
    QApplication::processEvents();
    EXPECT_TRUE(control->isVisible());
    EXPECT_TRUE(form.Logs().Log().CaretAtEnd());
    const QRect caret = rich ? form.Logs().LogWin->cursorRect() : form.Logs().LogWinMEMO->cursorRect();
    EXPECT_GT(control->verticalScrollBar()->value(), 0);
    EXPECT_TRUE(control->viewport()->rect().contains(caret)) << (rich ? "rich" : "plain");
    EXPECT_TRUE(doc->lastBlock().layout()->lineCount() > 0);
  }
}

}  // namespace
}  // namespace brisko::test
