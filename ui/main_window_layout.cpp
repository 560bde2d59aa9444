// The few layout rules Qt's layouts cannot express by themselves: the tool bar's
// rows and the header strip by the window's width, which lists take the spare
// height by the page's height, the support page's widths, the status bar's panels
// and the wait panels centred on their lists. The page rules read the size of the
// tab area, which every page gets when it is shown: Qt sizes only the page in
// front. They run on resizes and page changes only, never from a paint.
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QResizeEvent>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStyle>
#include <QTabWidget>
#include <QTreeWidget>

#include <algorithm>

#include "ui/definitions_page.h"
#include "ui/main_window.h"
#include "ui/page_controls.h"
#include "ui/restore_page.h"
#include "ui/wrapping_tool_bar.h"

namespace brisko {

namespace {

constexpr int kNarrowDefinitionBox = 153;
// How small the definition box may get in the narrowest window, so that the
// strip's labels keep their whole text.
constexpr int kSmallestDefinitionBox = 80;
// The support page: the sender's width, and the subject's and the text's when wide.
constexpr int kSenderWidth = 400;
constexpr int kWideSubjectWidth = 585;
constexpr int kWideBodyWidth = 641;
// The traffic panels of the status bar, wide and narrow.
constexpr int kWideTrafficPanel = 200;
constexpr int kNarrowTrafficPanel = 198;

// The width of the page's layout left to its first column, beside the others.
int first_column_room(QWidget* page, int page_width, QWidget* beside) {
  auto* grid = qobject_cast<QGridLayout*>(page->layout());
  if (!grid) return page_width;
  const QMargins m = grid->contentsMargins();
  return page_width - m.left() - m.right() - grid->horizontalSpacing() - beside->sizeHint().width();
}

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
  const int tw = area.width();
  definitions_->LayOut(area);
  restore_->LayOut(area);

  // Wide, the subject and the text keep their widths; narrow, they are a little
  // wider than the sender. None reaches under the picture.
  const int room = first_column_room(TabSheet5, tw, Image1);
  const int sender = std::min(kSenderWidth, narrow_ ? room - 64 : room);
  MsgFrom->setMaximumWidth(sender);
  MsgSubject->setMaximumWidth(narrow_ ? sender + 32 : std::min(kWideSubjectWidth, room));
  MsgBody->setMaximumWidth(narrow_ ? sender + 64 : std::min(kWideBodyWidth, room));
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
