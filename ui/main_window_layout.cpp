// The frame's layout rules Qt's layouts cannot express by themselves: the tool
// bar's rows and the header strip by the window's width, and the status bar's
// panels. The pages' own rules (which lists take the spare height, the support
// page's widths) are handed the size of the tab area, which every page gets when it
// is shown: Qt sizes only the page in front. They run on resizes and page changes
// only, never from a paint.
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QResizeEvent>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTabWidget>

#include <algorithm>

#include "ui/definitions_page.h"
#include "ui/main_window.h"
#include "ui/restore_page.h"
#include "ui/support_page.h"
#include "ui/wrapping_tool_bar.h"

namespace brisko {

namespace {

constexpr int kNarrowDefinitionBox = 153;
// How small the definition box may get in the narrowest window, so that the
// strip's labels keep their whole text.
constexpr int kSmallestDefinitionBox = 80;
// The traffic panels of the status bar, wide and narrow.
constexpr int kWideTrafficPanel = 200;
constexpr int kNarrowTrafficPanel = 198;

}  // namespace

void MainWindow::LayOut() {
  LayOutFrame();
  LayOutPages();
}

QSize MainWindow::PageArea() const {
  auto* stack = PageControl1->findChild<QStackedWidget*>();
  return stack ? stack->size() : PageControl1->currentWidget()->size();
}

void MainWindow::LayOutFrame() {
  const int w = frameGeometry().width();
  narrow_ = w <= kNarrowWidth;
  ToolBar1->SetAlwaysWrapped(narrow_);
  // Wide, the definition box takes the strip's spare width; narrow, it keeps a
  // small fixed one and the strip is packed to the left.
  if (narrow_) {
    BDefL1->setFixedWidth(kNarrowDefinitionBox);
    // The labels keep their whole text: in the narrowest windows the box gives way.
    const QMargins m = centralWidget()->layout()->contentsMargins();
    const int over = HeaderRow->minimumSize().width() - (width() - m.left() - m.right());
    if (over > 0) BDefL1->setFixedWidth(std::max(kSmallestDefinitionBox, kNarrowDefinitionBox - over));
  } else {
    BDefL1->setMinimumWidth(kNarrowDefinitionBox);
    BDefL1->setMaximumWidth(QWIDGETSIZE_MAX);
  }
  HeaderRow->setStretchFactor(BDefL1, narrow_ ? 0 : 1);
  HeaderRow->setStretch(HeaderRow->count() - 1, narrow_ ? 1 : 0);
  // The countdown panel has no room in a narrow window.
  panels_[PANEL_COUNTDOWN]->setVisible(!narrow_);
  LayOutStatusBar();
}

// The traffic panels keep their width where the quota's text leaves room for it,
// and never get narrower than their own text; the quota keeps its whole text.
void MainWindow::LayOutStatusBar() {
  auto text_width = [](const QLabel* l) {
    const QMargins m = l->contentsMargins();
    return l->fontMetrics().horizontalAdvance(l->text()) + m.left() + m.right() + 2 * l->margin() + 4;
  };
  const int wanted = narrow_ ? kNarrowTrafficPanel : kWideTrafficPanel;
  QLabel* quota = panels_[PANEL_QUOTA];
  quota->setMinimumWidth(text_width(quota));
  // The size grip and the gaps between the panels take the rest.
  const int room = statusBar()->width() - text_width(quota) - 40;
  const int each = std::min(wanted, room / 2);
  for (StatusPanel p : {PANEL_SENT, PANEL_RECEIVED}) panels_[p]->setFixedWidth(std::max(each, text_width(panels_[p])));
}

void MainWindow::LayOutPages() {
  const QSize area = PageArea();
  definitions_->LayOut(area);
  restore_->LayOut(area);
  support_->LayOut(area, narrow_);
}

// The page rules also read which form the window takes.
void MainWindow::resizeEvent(QResizeEvent* e) {
  QMainWindow::resizeEvent(e);
  LayOut();
}

bool MainWindow::eventFilter(QObject* watched, QEvent* e) {
  const QEvent::Type type = e->type();
  if (type == QEvent::Resize && watched == PageControl1->findChild<QStackedWidget*>()) LayOutPages();
  return QMainWindow::eventFilter(watched, e);
}

}  // namespace brisko
