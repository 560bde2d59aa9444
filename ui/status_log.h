#pragma once
// The status window: the rich, coloured LogWin or the plain LogWinMEMO, written at
// its end, kept to its last lines and to a fixed number of characters.
#include <QColor>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSizeF>
#include <QString>
#include <QTextCharFormat>
#include <QTextCursor>
#include <memory>
#include <string>
#include <unordered_map>

#include "core/window_services.h"
#include "ui/held_status_text.h"
#include "ui/quiet_plain_layout.h"

class QTextDocument;
class QWidget;

namespace brisko {

class StatusLogWatch;

QColor qcolor_of(TColor colour);

// Text for the control: CR LF and a lone CR become one line break, so every line
// end is one character, as the window counts them.
QString status_qtext(const std::string& text);

// Inside a batch of window work (ui_batch), Insert and ReplaceTail write into one
// edit of the document, laid out and scrolled once at the batch's end; outside one
// each finishes at once. The text, colours, trims and limits come out the same.
//
// While nobody can see the control (the window hidden or minimised, or the control
// itself not shown) the lines are held outside its document (HeldStatusText) and
// nothing is laid out, shaped or scrolled: they go into the document when the
// control is shown again or its text is read, and only the lines still kept are
// laid out.
class StatusLog {
 public:
  StatusLog();
  StatusLog(StatusLog&& other) noexcept;
  StatusLog& operator=(StatusLog&&) = delete;
  StatusLog(const StatusLog&) = delete;
  ~StatusLog();

  static constexpr int kMaxLines = 512;
  static constexpr int kTrimLines = 51;
  static constexpr int kMaxChars = 2097152;

  // The control written to; the other kind is detached.
  void Attach(QTextEdit* rich);
  void Attach(QPlainTextEdit* plain);
  QWidget* Control() const;
  bool Rich() const { return rich_ != nullptr; }

  // Trims (more than kMaxLines lines: the first kTrimLines go), then adds prefix in
  // black and text in colour at the end; what would pass kMaxChars is not shown.
  void Insert(const std::string& prefix, const std::string& text, TColor colour);
  // Replaces the last characters with text (as many as it has), in colour.
  void ReplaceTail(const std::string& text, TColor colour);
  void Clear();
  // When fewer than `lines` lines are free below kMaxLines, deletes the first
  // `lines` lines, so that a report of that length is shown whole.
  void MakeRoom(int lines);

  int LineCount() const;
  int CharCount() const;
  QString Text() const;
  // The caret sits at the end of the text with nothing selected.
  bool CaretAtEnd() const;

  // Ends the batch's open edit now: lays it out and puts the caret at the end.
  void Finish();

  // The control can be seen again: lays out what it holds, caret at the end.
  void Resume();

  // A resize lays the lines out afresh from the top: a view that showed the last
  // line shows it again once the control has taken its new size.
  bool EndInView() const;
  void ScrollToEnd();

 private:
  bool Unseen() const;
  // Before a write: while the control cannot be seen, its layout stands still.
  void QuietIfUnseen();
  void Unquiet();
  // Out of sight: writes go to the held text (taken from the document at first).
  bool Holding();
  // The held text goes back into the document.
  void PutHeld();
  void WatchControl();
  QTextDocument* Document() const;
  void TrimLines();
  void CaretToEnd();
  // The cursor that writes, inside an edit block (so that no cursor call lays out a
  // line): the batch's open edit, or a fresh one outside a batch.
  QTextCursor Writer(QTextDocument* doc);
  // After a write: at once outside a batch, else at the batch's end.
  void Written(QTextCursor& writer);
  const QTextCharFormat& Format(TColor colour);

  QPointer<QTextEdit> rich_;
  QPointer<QPlainTextEdit> plain_;
  QPointer<QuietPlainLayout> plain_layout_;
  std::unique_ptr<StatusLogWatch> watch_;
  bool quiet_ = false;
  QSizeF page_size_;  // the rich document's page while its layout stands still
  QTextCursor edit_;       // the open edit block of the current batch
  bool editing_ = false;
  std::unique_ptr<HeldStatusText> held_;
  std::unordered_map<TColor, QTextCharFormat> formats_;
};

}  // namespace brisko
