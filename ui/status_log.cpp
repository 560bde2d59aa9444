#include "ui/status_log.h"

#include <QColor>
#include <QPlainTextEdit>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

#include <algorithm>

#include "ui/ui_batch.h"

namespace brisko {

QColor qcolor_of(TColor colour) {
  return QColor(static_cast<int>(colour & 0xFF), static_cast<int>((colour >> 8) & 0xFF),
                static_cast<int>((colour >> 16) & 0xFF));
}

QString status_qtext(const std::string& text) {
  QString s = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  s.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  s.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return s;
}

StatusLog::StatusLog(StatusLog&& other) noexcept {
  other.Finish();
  rich_ = other.rich_;
  plain_ = other.plain_;
  other.rich_ = nullptr;
  other.plain_ = nullptr;
}

StatusLog::~StatusLog() {
  if (editing_) edit_.endEditBlock();
  ui_batch::Forget(this);
}

const QTextCharFormat& StatusLog::Format(TColor colour) {
  auto it = formats_.find(colour);
  if (it != formats_.end()) return it->second;
  QTextCharFormat f;
  f.setForeground(qcolor_of(colour));
  return formats_.emplace(colour, f).first->second;
}

void StatusLog::Attach(QTextEdit* rich) {
  Finish();
  rich_ = rich;
  plain_ = nullptr;
  rich_->setUndoRedoEnabled(false);
}

void StatusLog::Attach(QPlainTextEdit* plain) {
  Finish();
  plain_ = plain;
  rich_ = nullptr;
  plain_->setUndoRedoEnabled(false);
}

QWidget* StatusLog::Control() const {
  if (rich_) return rich_;
  return plain_;
}

QTextDocument* StatusLog::Document() const {
  if (rich_) return rich_->document();
  if (plain_) return plain_->document();
  return nullptr;
}

int StatusLog::LineCount() const {
  QTextDocument* doc = Document();
  return doc ? doc->blockCount() : 0;
}

int StatusLog::CharCount() const {
  QTextDocument* doc = Document();
  return doc ? doc->characterCount() - 1 : 0;  // without the document's closing separator
}

QString StatusLog::Text() const {
  const_cast<StatusLog*>(this)->Finish();
  QTextDocument* doc = Document();
  return doc ? doc->toPlainText() : QString();
}

bool StatusLog::CaretAtEnd() const {
  const_cast<StatusLog*>(this)->Finish();
  QTextCursor c = rich_ ? rich_->textCursor() : plain_ ? plain_->textCursor() : QTextCursor();
  return !c.isNull() && !c.hasSelection() && c.position() == CharCount();
}

void StatusLog::CaretToEnd() {
  QTextDocument* doc = Document();
  QTextCursor c(doc);
  c.movePosition(QTextCursor::End);
  if (rich_) {
    rich_->setTextCursor(c);
    rich_->ensureCursorVisible();
  } else {
    plain_->setTextCursor(c);
    plain_->ensureCursorVisible();
  }
}

QTextCursor StatusLog::Writer(QTextDocument* doc) {
  if (!ui_batch::Active()) return QTextCursor(doc);
  if (!editing_) {
    edit_ = QTextCursor(doc);
    edit_.beginEditBlock();
    editing_ = true;
    ui_batch::Defer(this, [this] { Finish(); });
  }
  return edit_;
}

void StatusLog::Written() {
  if (!editing_) CaretToEnd();
}

void StatusLog::Finish() {
  ui_batch::Forget(this);
  if (!editing_) return;
  editing_ = false;
  // The document signals its change once, here: one layout for the whole batch.
  edit_.endEditBlock();
  edit_ = QTextCursor();
  if (Document()) CaretToEnd();
}

void StatusLog::MakeRoom(int lines) {
  Finish();
  QTextDocument* doc = Document();
  if (!doc || lines <= 0 || doc->blockCount() <= kMaxLines - lines) return;
  QWidget* view = Control();
  view->setUpdatesEnabled(false);
  QTextCursor c(doc);
  c.beginEditBlock();
  c.movePosition(QTextCursor::Start);
  c.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, lines);
  c.removeSelectedText();
  c.endEditBlock();
  view->setUpdatesEnabled(true);
  CaretToEnd();
}

void StatusLog::TrimLines() {
  QTextDocument* doc = Document();
  if (doc->blockCount() <= kMaxLines) return;
  // A trim at the top in the same edit as lines at the bottom would make the whole
  // document one change, laid out again in full: the batch so far ends first.
  Finish();
  QWidget* view = Control();
  view->setUpdatesEnabled(false);
  QTextCursor c(doc);
  c.beginEditBlock();
  c.movePosition(QTextCursor::Start);
  c.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, kTrimLines);
  c.removeSelectedText();
  c.endEditBlock();
  view->setUpdatesEnabled(true);
  CaretToEnd();
}

void StatusLog::Insert(const std::string& prefix, const std::string& text, TColor colour) {
  QTextDocument* doc = Document();
  if (!doc) return;
  TrimLines();
  QString p = status_qtext(prefix);
  QString t = status_qtext(text);
  // What passes the limit is not shown.
  int room = std::max(0, kMaxChars - CharCount());
  if (p.size() > room) p.truncate(room);
  room -= static_cast<int>(p.size());
  if (t.size() > room) t.truncate(room);
  QTextCursor c = Writer(doc);
  c.movePosition(QTextCursor::End);
  if (rich_) {
    if (!p.isEmpty()) c.insertText(p, Format(clBlack));
    if (!t.isEmpty()) c.insertText(t, Format(colour));
  } else {
    c.insertText(p + t);
  }
  Written();
}

void StatusLog::ReplaceTail(const std::string& text, TColor colour) {
  QTextDocument* doc = Document();
  if (!doc) return;
  QString t = status_qtext(text);
  int end = CharCount();
  QTextCursor c = Writer(doc);
  c.setPosition(end);
  c.setPosition(std::max(0, end - static_cast<int>(t.size())), QTextCursor::KeepAnchor);
  if (rich_)
    c.insertText(t, Format(colour));
  else
    c.insertText(t);
  Written();
}

void StatusLog::Clear() {
  Finish();
  if (rich_) rich_->clear();
  if (plain_) plain_->clear();
}

}  // namespace brisko
