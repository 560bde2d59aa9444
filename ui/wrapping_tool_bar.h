#pragma once
// A tool bar that keeps its buttons in one row, or wraps them onto two rows when
// asked to or when one row does not fit its width. Each row is laid out on its own,
// and a button always keeps the width its caption needs. The order of the buttons
// never changes.
#include <QWidget>

#include <vector>

class QBoxLayout;
class QToolButton;

namespace brisko {

class WrappingToolBar : public QWidget {
  Q_OBJECT

 public:
  explicit WrappingToolBar(QWidget* parent = nullptr);

  // A button with a caption under its picture; a separator before it when asked.
  QToolButton* AddButton(const char* name, const QString& caption, const QIcon& picture, bool separator_before);

  // Two rows whatever the width (the narrow window), or as many as the width needs.
  void SetAlwaysWrapped(bool wrapped);
  int Rows() const { return rows_; }
  // The row a button sits in, from 0; -1 when it is not on the bar.
  int RowOf(const QWidget* button) const;

  // As narrow as two rows: the bar wraps rather than widen the window.
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* e) override;
  bool event(QEvent* e) override;

 private:
  // The buttons placed again when the rows the width needs, or the buttons shown,
  // have changed.
  void Rearrange();
  void Arrange(int rows);
  // Width of the buttons (and separators) from first to last, side by side.
  int RowWidth(size_t first, size_t last) const;
  // The slot where the second row starts.
  size_t SecondRowStart() const;

  struct Slot {
    QWidget* widget;
    bool separator;
  };
  std::vector<Slot> slots_;
  QBoxLayout* rows_layout_[2];
  int rows_ = 1;
  size_t split_ = 0;  // the slot where the second row starts
  bool always_wrapped_ = false;
};

}  // namespace brisko
