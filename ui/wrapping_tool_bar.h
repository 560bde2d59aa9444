#pragma once
// A tool bar that keeps its buttons in one row, or wraps them onto two rows when
// the window is too narrow for one. The order of the buttons never changes.
#include <QWidget>

#include <vector>

class QGridLayout;
class QToolButton;

namespace brisko {

class WrappingToolBar : public QWidget {
  Q_OBJECT

 public:
  explicit WrappingToolBar(QWidget* parent = nullptr);

  // A button with a caption under its picture; a separator before it when asked.
  QToolButton* AddButton(const char* name, const QString& caption, const QIcon& picture, bool separator_before);

  void SetRows(int rows);
  int Rows() const { return rows_; }
  // The row a button sits in, from 0; -1 when it is not on the bar.
  int RowOf(const QWidget* button) const;

 private:
  void Arrange();
  struct Slot {
    QWidget* widget;
    bool separator;
  };
  std::vector<Slot> slots_;
  QGridLayout* grid_;
  int rows_ = 1;
};

}  // namespace brisko
