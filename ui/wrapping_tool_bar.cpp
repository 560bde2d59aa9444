#include "ui/wrapping_tool_bar.h"

#include <QFrame>
#include <QGridLayout>
#include <QToolButton>

namespace brisko {

WrappingToolBar::WrappingToolBar(QWidget* parent) : QWidget(parent) {
  grid_ = new QGridLayout(this);
  grid_->setContentsMargins(2, 2, 2, 2);
  grid_->setHorizontalSpacing(2);
  grid_->setVerticalSpacing(2);
}

QToolButton* WrappingToolBar::AddButton(const char* name, const QString& caption, const QIcon& picture,
                                        bool separator_before) {
  if (separator_before) {
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::VLine);
    line->setFrameShadow(QFrame::Sunken);
    slots_.push_back({line, true});
  }
  auto* b = new QToolButton(this);
  b->setObjectName(QLatin1String(name));
  b->setText(caption);
  b->setIcon(picture);
  b->setIconSize(QSize(20, 20));
  b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  b->setAutoRaise(true);
  b->setMinimumWidth(64);
  slots_.push_back({b, false});
  Arrange();
  return b;
}

void WrappingToolBar::SetRows(int rows) {
  rows = rows < 2 ? 1 : 2;
  if (rows == rows_) return;
  rows_ = rows;
  Arrange();
}

int WrappingToolBar::RowOf(const QWidget* button) const {
  int index = grid_->indexOf(button);
  if (index < 0) return -1;
  int row = 0, column = 0, row_span = 0, column_span = 0;
  grid_->getItemPosition(index, &row, &column, &row_span, &column_span);
  return row;
}

// Two rows split the buttons in half; a separator that would start a row is left out.
void WrappingToolBar::Arrange() {
  for (const Slot& s : slots_) grid_->removeWidget(s.widget);
  int buttons = 0;
  for (const Slot& s : slots_) buttons += s.separator ? 0 : 1;
  const int first_row = rows_ == 1 ? buttons : (buttons + 1) / 2;
  int seen = 0, row = 0, column = 0;
  for (const Slot& s : slots_) {
    if (!s.separator && seen == first_row && row == 0) {
      row = 1;
      column = 0;
    }
    if (s.separator && (column == 0 || (rows_ == 2 && row == 0 && seen == first_row))) {
      s.widget->hide();
      continue;
    }
    if (!s.separator) ++seen;
    // A button's own visibility (the antivirus one may be hidden) is left alone.
    if (s.separator) s.widget->show();
    grid_->addWidget(s.widget, row, column++);
  }
  for (int c = 0; c < grid_->columnCount(); ++c) grid_->setColumnStretch(c, 0);
  grid_->setColumnStretch(grid_->columnCount(), 1);
}

}  // namespace brisko
