#pragma once
// The status window: the rich, coloured LogWin or the plain LogWinMEMO, written at
// its end, kept to its last lines and to a fixed number of characters.
#include <QColor>
#include <QString>
#include <QTextCharFormat>
#include <QTextCursor>
#include <string>
#include <unordered_map>

#include "core/window_services.h"

class QPlainTextEdit;
class QTextDocument;
class QTextEdit;
class QWidget;

namespace brisko {

QColor qcolor_of(TColor colour);

// Text for the control: CR LF and a lone CR become one line break, so every line
// end is one character, as the window counts them.
QString status_qtext(const std::string& text);

// Inside a batch of window work (ui_batch), Insert and ReplaceTail write into one
// edit of the document, laid out and scrolled once at the batch's end; outside one
// each finishes at once. The text, colours, trims and limits come out the same.
class StatusLog {
 public:
  StatusLog() = default;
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

 private:
  QTextDocument* Document() const;
  void TrimLines();
  void CaretToEnd();
  // The cursor that writes: the batch's open edit, or a fresh one outside a batch.
  QTextCursor Writer(QTextDocument* doc);
  // After a write: at once outside a batch, else at the batch's end.
  void Written();
  const QTextCharFormat& Format(TColor colour);

  QTextEdit* rich_ = nullptr;
  QPlainTextEdit* plain_ = nullptr;
  QTextCursor edit_;       // the open edit block of the current batch
  bool editing_ = false;
  std::unordered_map<TColor, QTextCharFormat> formats_;
};

}  // namespace brisko
