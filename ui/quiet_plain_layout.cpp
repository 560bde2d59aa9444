#include "ui/quiet_plain_layout.h"

#include <QTextBlock>
#include <QTextDocument>

namespace brisko {

void QuietPlainLayout::SetQuiet(bool quiet) {
  if (quiet_ == quiet) return;
  quiet_ = quiet;
  if (quiet_) {
    // Lines laid out before are not kept up to date meanwhile: they go now.
    for (QTextBlock b = document()->begin(); b.isValid(); b = b.next()) b.clearLayout();
    changed_ = true;
    return;
  }
  if (!changed_) return;
  changed_ = false;
  // One change over the whole text: every block is dropped and laid out again
  // when the view first asks for it, and the scroll bars follow the new size.
  QPlainTextDocumentLayout::documentChanged(0, 0, document()->characterCount());
  emit documentSizeChanged(documentSize());
}

void QuietPlainLayout::documentChanged(int from, int removed, int added) {
  if (quiet_) {
    changed_ = true;
    return;
  }
  QPlainTextDocumentLayout::documentChanged(from, removed, added);
}

// Asked while quiet (a scroll bar, a cursor rectangle), a block takes no room
// instead of being laid out.
QRectF QuietPlainLayout::blockBoundingRect(const QTextBlock& block) const {
  if (quiet_) return QRectF();
  return QPlainTextDocumentLayout::blockBoundingRect(block);
}

}  // namespace brisko
