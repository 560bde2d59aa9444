#include "ui/status_log.h"

#include <QColor>
#include <QEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>

#include <algorithm>

#include "ui/quiet_plain_layout.h"
#include "ui/ui_batch.h"

namespace brisko {

// Tells the status window when its control may have come into sight: the control
// (or a window or page around it) is shown, or its window leaves the minimised state.
class StatusLogWatch : public QObject {
 public:
  explicit StatusLogWatch(StatusLog* owner) : owner_(owner) {}
  void SetOwner(StatusLog* owner) { owner_ = owner; }

  void WatchWindow(QWidget* window) {
    if (window_ == window) return;
    if (window_) window_->removeEventFilter(this);
    window_ = window;
    if (window_) window_->installEventFilter(this);
  }

  bool eventFilter(QObject* watched, QEvent* e) override {
    const QEvent::Type t = e->type();
    if (t == QEvent::Show || t == QEvent::WindowStateChange) owner_->Resume();
    // Seen here the view still has its old size; it is scrolled once it has the new one.
    if (t == QEvent::Resize && watched == owner_->Control() && owner_->EndInView())
      QTimer::singleShot(0, this, [this] { owner_->ScrollToEnd(); });
    return QObject::eventFilter(watched, e);
  }

 private:
  StatusLog* owner_;
  QPointer<QWidget> window_;
};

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

StatusLog::StatusLog() = default;

StatusLog::StatusLog(StatusLog&& other) noexcept {
  other.Finish();
  rich_ = other.rich_;
  plain_ = other.plain_;
  plain_layout_ = other.plain_layout_;
  watch_ = std::move(other.watch_);
  if (watch_) watch_->SetOwner(this);
  quiet_ = other.quiet_;
  page_size_ = other.page_size_;
  held_ = std::move(other.held_);
  other.rich_ = nullptr;
  other.plain_ = nullptr;
  other.plain_layout_ = nullptr;
  other.quiet_ = false;
}

StatusLog::~StatusLog() {
  if (editing_) edit_.endEditBlock();
  ui_batch::Forget(this);
  PutHeld();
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
  PutHeld();
  if (rich != rich_) Unquiet();
  rich_ = rich;
  plain_ = nullptr;
  plain_layout_ = nullptr;
  rich_->setUndoRedoEnabled(false);
  WatchControl();
}

void StatusLog::Attach(QPlainTextEdit* plain) {
  Finish();
  PutHeld();
  if (plain != plain_) Unquiet();
  plain_ = plain;
  rich_ = nullptr;
  plain_->setUndoRedoEnabled(false);
  QTextDocument* doc = plain_->document();
  plain_layout_ = qobject_cast<QuietPlainLayout*>(doc->documentLayout());
  if (!plain_layout_) {
    plain_layout_ = new QuietPlainLayout(doc);
    doc->setDocumentLayout(plain_layout_);
    // The view takes the new layout as its own (its scroll bars follow it).
    plain_->setDocument(doc);
  }
  WatchControl();
}

void StatusLog::WatchControl() {
  if (!watch_) watch_ = std::make_unique<StatusLogWatch>(this);
  Control()->installEventFilter(watch_.get());
}

bool StatusLog::Unseen() const {
  QWidget* c = Control();
  return !c->isVisible() || c->window()->isMinimized();
}

void StatusLog::QuietIfUnseen() {
  if (!Unseen()) return;
  quiet_ = true;
  // The window that holds the control now (pages are put together after it is made).
  watch_->WatchWindow(Control()->window());
  if (plain_layout_) plain_layout_->SetQuiet(true);
  if (!rich_) return;
  // A rich layout with no page lays nothing out; a resize may have given it one back.
  QTextDocument* doc = rich_->document();
  if (doc->pageSize().isNull()) return;
  page_size_ = doc->pageSize();
  doc->setPageSize(QSizeF(0, 0));
}

// Gives the layout back its work; the next request for a position lays it out.
void StatusLog::Unquiet() {
  if (!quiet_) return;
  quiet_ = false;
  if (plain_layout_) plain_layout_->SetQuiet(false);
  // A resize on the way into sight may already have given the page its width.
  if (rich_ && rich_->document()->pageSize().isNull()) rich_->document()->setPageSize(page_size_);
}

void StatusLog::Resume() {
  if (!quiet_ || !Control() || Unseen()) return;
  // The open edit ends and the held lines go in while nothing is laid out, then
  // everything is laid out once.
  Finish();
  PutHeld();
  Unquiet();
  CaretToEnd();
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
  if (held_) return held_->LineCount();
  QTextDocument* doc = Document();
  return doc ? doc->blockCount() : 0;
}

int StatusLog::CharCount() const {
  if (held_) return held_->CharCount();
  QTextDocument* doc = Document();
  return doc ? doc->characterCount() - 1 : 0;  // without the document's closing separator
}

QString StatusLog::Text() const {
  const_cast<StatusLog*>(this)->Finish();
  const_cast<StatusLog*>(this)->PutHeld();
  QTextDocument* doc = Document();
  return doc ? doc->toPlainText() : QString();
}

// While the control cannot be seen its caret is not moved: the writes all happen
// at the end, where it stands, and carry it along.
bool StatusLog::CaretAtEnd() const {
  const_cast<StatusLog*>(this)->Finish();
  const_cast<StatusLog*>(this)->PutHeld();
  QTextCursor c = rich_ ? rich_->textCursor() : plain_ ? plain_->textCursor() : QTextCursor();
  return !c.isNull() && !c.hasSelection() && c.position() == CharCount();
}

void StatusLog::CaretToEnd() {
  QTextDocument* doc = Document();
  QTextCursor c(doc);
  c.setPosition(doc->characterCount() - 1);
  if (rich_) {
    rich_->setTextCursor(c);
    rich_->ensureCursorVisible();
  } else {
    plain_->setTextCursor(c);
    plain_->ensureCursorVisible();
  }
}

bool StatusLog::EndInView() const {
  if (quiet_ || editing_ || !Control() || Unseen()) return false;
  QTextCursor end(Document());
  end.movePosition(QTextCursor::End);
  if (rich_) return rich_->viewport()->rect().intersects(rich_->cursorRect(end));
  return plain_->viewport()->rect().intersects(plain_->cursorRect(end));
}

// Only the view moves: the caret and a selection the user made stay.
void StatusLog::ScrollToEnd() {
  if (quiet_ || !Control()) return;
  auto* view = static_cast<QAbstractScrollArea*>(Control());
  QScrollBar* bar = view->verticalScrollBar();
  bar->setValue(bar->maximum());
}

bool StatusLog::Holding() {
  QuietIfUnseen();
  if (!quiet_) return false;
  if (!held_) {
    Finish();
    held_ = std::make_unique<HeldStatusText>(HeldStatusText::Take(*Document()));
  }
  return true;
}

void StatusLog::PutHeld() {
  std::unique_ptr<HeldStatusText> held = std::move(held_);
  if (held && Document()) held->Put(Document());
}

QTextCursor StatusLog::Writer(QTextDocument* doc) {
  QuietIfUnseen();
  if (!ui_batch::Active()) {
    QTextCursor c(doc);
    c.beginEditBlock();
    return c;
  }
  if (!editing_) {
    edit_ = QTextCursor(doc);
    edit_.beginEditBlock();
    editing_ = true;
    ui_batch::Defer(this, [this] { Finish(); });
  }
  return edit_;
}

void StatusLog::Written(QTextCursor& writer) {
  if (editing_) return;
  writer.endEditBlock();
  if (!quiet_) CaretToEnd();
}

void StatusLog::Finish() {
  ui_batch::Forget(this);
  if (!editing_) return;
  editing_ = false;
  // The document signals its change once, here: one layout for the whole batch.
  edit_.endEditBlock();
  edit_ = QTextCursor();
  if (Document() && !quiet_) CaretToEnd();
}

namespace {

// Positions are set by block, inside the edit: moving a cursor by lines would lay
// out the block it stands in.
void RemoveFirstLines(QTextDocument* doc, int lines) {
  QTextCursor c(doc);
  c.beginEditBlock();
  c.setPosition(0);
  c.setPosition(doc->findBlockByNumber(lines).position(), QTextCursor::KeepAnchor);
  c.removeSelectedText();
  c.endEditBlock();
}

}  // namespace

void StatusLog::MakeRoom(int lines) {
  Finish();
  if (!Document()) return;
  if (Holding()) {
    if (lines > 0 && held_->LineCount() > kMaxLines - lines) held_->RemoveFirstLines(lines);
    return;
  }
  QTextDocument* doc = Document();
  if (!doc || lines <= 0 || doc->blockCount() <= kMaxLines - lines) return;
  QuietIfUnseen();
  QWidget* view = Control();
  view->setUpdatesEnabled(false);
  RemoveFirstLines(doc, lines);
  view->setUpdatesEnabled(true);
  if (!quiet_) CaretToEnd();
}

void StatusLog::TrimLines() {
  QTextDocument* doc = Document();
  if (doc->blockCount() <= kMaxLines) return;
  // A trim at the top in the same edit as lines at the bottom would make the whole
  // document one change, laid out again in full: the batch so far ends first.
  Finish();
  QuietIfUnseen();
  QWidget* view = Control();
  view->setUpdatesEnabled(false);
  RemoveFirstLines(doc, kTrimLines);
  view->setUpdatesEnabled(true);
  if (!quiet_) CaretToEnd();
}

void StatusLog::Insert(const std::string& prefix, const std::string& text, TColor colour) {
  QTextDocument* doc = Document();
  if (!doc) return;
  const bool holding = Holding();
  if (holding && held_->LineCount() > kMaxLines) held_->RemoveFirstLines(kTrimLines);
  if (!holding) TrimLines();
  QString p = status_qtext(prefix);
  QString t = status_qtext(text);
  // What passes the limit is not shown.
  int room = std::max(0, kMaxChars - CharCount());
  if (p.size() > room) p.truncate(room);
  room -= static_cast<int>(p.size());
  if (t.size() > room) t.truncate(room);
  if (holding) {
    // The plain control's text has one format: the one a cursor at the end takes.
    if (!rich_) return held_->Append(p + t, held_->EndFormat());
    held_->Append(p, Format(clBlack));
    return held_->Append(t, Format(colour));
  }
  QTextCursor c = Writer(doc);
  c.setPosition(doc->characterCount() - 1);
  if (rich_) {
    if (!p.isEmpty()) c.insertText(p, Format(clBlack));
    if (!t.isEmpty()) c.insertText(t, Format(colour));
  } else {
    c.insertText(p + t);
  }
  Written(c);
}

void StatusLog::ReplaceTail(const std::string& text, TColor colour) {
  QTextDocument* doc = Document();
  if (!doc) return;
  QString t = status_qtext(text);
  int end = CharCount();
  if (Holding()) {
    if (t.isEmpty()) return;
    held_->RemoveTail(std::min(end, static_cast<int>(t.size())));
    return held_->Append(t, rich_ ? Format(colour) : held_->EndFormat());
  }
  QTextCursor c = Writer(doc);
  c.setPosition(end);
  c.setPosition(std::max(0, end - static_cast<int>(t.size())), QTextCursor::KeepAnchor);
  if (rich_)
    c.insertText(t, Format(colour));
  else
    c.insertText(t);
  Written(c);
}

void StatusLog::Clear() {
  Finish();
  held_.reset();
  if (rich_) rich_->clear();
  if (plain_) plain_->clear();
}

}  // namespace brisko
