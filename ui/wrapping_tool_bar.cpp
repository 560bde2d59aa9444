/*
 * Keeps buttons and separators in slots_ in the order they were added, and places them in two
 * horizontal row layouts stacked in one column. Arrange empties both rows and refills them,
 * splitting slots_ at SecondRowStart when two rows are used. Rearrange picks one or two rows by
 * comparing the full single-row width with the bar's width, and calls Arrange only when the row
 * count or the split changes. Resize events and layout requests trigger Rearrange, and
 * minimumSizeHint reports the wider half, so the bar can narrow to two rows.
 */
#include "ui/wrapping_tool_bar.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace brisko {

namespace {

constexpr int kMargin = 2;
constexpr int kSpacing = 2;

}  // namespace

WrappingToolBar::WrappingToolBar(QWidget* parent) : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
  column->setSpacing(kSpacing);
  // The two row layouts are made once and reused. Arrange only empties and refills them.
  for (QBoxLayout*& row : rows_layout_) {
    row = new QHBoxLayout;
    row->setSpacing(kSpacing);
    column->addLayout(row);
  }
}

QToolButton* WrappingToolBar::AddButton(const char* name, const QString& caption, const QIcon& picture,
                                        bool separator_before) {
  if (separator_before) {
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::VLine);
    line->setFrameShadow(QFrame::Sunken);
    // A separator is kept as a slot of its own, flagged so the width and split code can treat it
    // apart.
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
  // Never narrower than its caption.
  b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  slots_.push_back({b, false});
  // The current row count is kept. Rearrange may change it on the next resize or layout request.
  Arrange(rows_);
  return b;
}

void WrappingToolBar::SetAlwaysWrapped(bool wrapped) {
  always_wrapped_ = wrapped;
  Rearrange();
}

int WrappingToolBar::RowOf(const QWidget* button) const {
  for (int r = 0; r < 2; ++r)
    if (rows_layout_[r]->indexOf(button) >= 0) return r;
  return -1;
}

size_t WrappingToolBar::SecondRowStart() const {
  int buttons = 0;
  for (const Slot& s : slots_) buttons += !s.separator && !s.widget->isHidden() ? 1 : 0;
  // The first row takes the larger half of the visible buttons: with 5 visible, first_row is 3, so
  // the fourth visible button starts the second row.
  const int first_row = (buttons + 1) / 2;
  int seen = 0;
  for (size_t i = 0; i < slots_.size(); ++i) {
    const Slot& s = slots_[i];
    if (s.separator || s.widget->isHidden()) continue;
    if (seen++ == first_row) {
      // The separator before the row's first button goes with it.
      return i > 0 && slots_[i - 1].separator ? i - 1 : i;
    }
  }
  // With too few visible buttons, for example 0 or 1, the second row stays empty.
  return slots_.size();
}

int WrappingToolBar::RowWidth(size_t first, size_t last) const {
  int width = 2 * kMargin;
  int placed = 0;
  for (size_t i = first; i < last; ++i) {
    const Slot& s = slots_[i];
    // Separators are counted even when hidden, because Arrange hides them itself. Only a separator
    // leading the row is skipped.
    if (s.widget->isHidden() && !s.separator) continue;
    if (s.separator && placed == 0) continue;  // a row never starts with one
    // For example, two buttons of width 70 and 80 give 2*2 + 70 + 2 + 80 = 156.
    width += (placed++ > 0 ? kSpacing : 0) + std::max(s.widget->sizeHint().width(), s.widget->minimumWidth());
  }
  return width;
}

QSize WrappingToolBar::minimumSizeHint() const {
  const size_t split = SecondRowStart();
  const int width = std::max(RowWidth(0, split), RowWidth(split, slots_.size()));
  // The height is the layout's own minimum, so only the width reflects the two-row split.
  return {width, layout()->minimumSize().height()};
}

void WrappingToolBar::Rearrange() {
  const bool fits = RowWidth(0, slots_.size()) <= width();
  const int rows = always_wrapped_ || !fits ? 2 : 1;
  const size_t split = rows == 2 ? SecondRowStart() : slots_.size();
  // Rebuilding only on a change keeps repeated resizes and layout requests from emptying and
  // refilling the rows each time.
  if (rows != rows_ || split != split_) Arrange(rows);
}

void WrappingToolBar::Arrange(int rows) {
  rows_ = rows;
  const size_t split = rows == 2 ? SecondRowStart() : slots_.size();
  split_ = split;
  // takeAt also removes the stretch from the last Arrange. Deleting the QLayoutItem leaves the
  // widget, which stays a child of the bar.
  for (QBoxLayout* row : rows_layout_) {
    while (QLayoutItem* item = row->takeAt(0)) delete item;
  }
  for (size_t i = 0; i < slots_.size(); ++i) {
    const Slot& s = slots_[i];
    QBoxLayout* row = rows_layout_[i < split ? 0 : 1];
    if (s.separator) {
      // Not at the start of a row, nor hidden behind a hidden button.
      const bool starts_row = row->count() == 0;
      // A separator hidden earlier is shown again once it no longer starts a row.
      s.widget->setVisible(!starts_row);
      if (starts_row) continue;
    }
    row->addWidget(s.widget);
  }
  // The trailing stretch keeps each row's buttons packed to the left.
  for (QBoxLayout* row : rows_layout_) row->addStretch(1);
  updateGeometry();
}

void WrappingToolBar::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  Rearrange();
}

bool WrappingToolBar::event(QEvent* e) {
  // A button shown or hidden (the antivirus one) changes what fits and where the
  // second row starts.
  if (e->type() == QEvent::LayoutRequest) Rearrange();
  // The base handler still runs, so Qt's own layout handling happens after the rows are
  // rearranged.
  return QWidget::event(e);
}

}  // namespace brisko
