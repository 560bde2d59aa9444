#pragma once
// The plain status window's layout, which can be told to lay nothing out while
// nobody can see the control: changes are only noted, and the whole document is
// laid out afresh (lazily, as the view asks) once it speaks again.
#include <QPlainTextDocumentLayout>

namespace brisko {

class QuietPlainLayout : public QPlainTextDocumentLayout {
  Q_OBJECT

 public:
  explicit QuietPlainLayout(QTextDocument* doc) : QPlainTextDocumentLayout(doc) {}

  void SetQuiet(bool quiet);
  bool Quiet() const { return quiet_; }

  void documentChanged(int from, int removed, int added) override;
  QRectF blockBoundingRect(const QTextBlock& block) const override;

 private:
  bool quiet_ = false;
  bool changed_ = false;  // the document changed while quiet
};

}  // namespace brisko
