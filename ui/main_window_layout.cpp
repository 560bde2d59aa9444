// The few layout rules Qt's layouts cannot express by themselves: the tool bar's
// rows and the header strip by the window's width, which lists take the spare
// height by the page's height, and the wait panels centred on their lists. They
// run on resizes only, never from a paint.
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QResizeEvent>
#include <QTreeWidget>

#include "ui/main_window.h"
#include "ui/wrapping_tool_bar.h"

namespace brisko {

namespace {

// Above these page heights the upper lists take the spare height and the lower
// ones keep a fixed one; at or below them, the other way round.
constexpr int kDefinitionPageTall = 380;
constexpr int kRestorePageTall = 420;
constexpr int kShortList = 64;
constexpr int kExplorerHeight = 257;
constexpr int kRestoreTreeHeight = 233;
constexpr int kNarrowDefinitionBox = 153;

void fix_height(QWidget* w, int h) { w->setFixedHeight(h); }

void free_height(QWidget* w) {
  w->setMinimumHeight(0);
  w->setMaximumHeight(QWIDGETSIZE_MAX);
}

void set_row_stretch(QWidget* page, int row, int stretch) {
  if (auto* grid = qobject_cast<QGridLayout*>(page->layout())) grid->setRowStretch(row, stretch);
}

}  // namespace

void MainWindow::LayOut() {
  LayOutFrame();
  LayOutPages();
}

void MainWindow::LayOutFrame() {
  const int w = frameGeometry().width();
  narrow_ = w <= kNarrowWidth;
  ToolBar1->SetRows(narrow_ ? 2 : 1);
  // Wide, the definition box takes the strip's spare width; narrow, it keeps a
  // small fixed one and the strip is packed to the left.
  if (narrow_) {
    BDefL1->setFixedWidth(kNarrowDefinitionBox);
  } else {
    BDefL1->setMinimumWidth(kNarrowDefinitionBox);
    BDefL1->setMaximumWidth(QWIDGETSIZE_MAX);
  }
  HeaderRow->setStretchFactor(BDefL1, narrow_ ? 0 : 1);
  HeaderRow->setStretch(HeaderRow->count() - 1, narrow_ ? 1 : 0);
  // The countdown panel has no room in a narrow window.
  panels_[PANEL_COUNTDOWN]->setVisible(!narrow_);
  // The support fields keep their width in a wide window.
  const int subject = narrow_ ? MsgFrom->width() + 32 : 585;
  const int body = narrow_ ? MsgFrom->width() + 64 : 641;
  MsgSubject->setMaximumWidth(subject);
  MsgBody->setMaximumWidth(body);
}

void MainWindow::LayOutPages() {
  const int th = TabSheet1->height();
  const bool tall = th > kDefinitionPageTall;
  for (QWidget* list : {static_cast<QWidget*>(BDefV), static_cast<QWidget*>(FiltersView)})
    tall ? free_height(list) : fix_height(list, kShortList);
  for (QWidget* view : {static_cast<QWidget*>(SrcDir), static_cast<QWidget*>(SrcFiles)})
    tall ? fix_height(view, kExplorerHeight) : free_height(view);
  set_row_stretch(TabSheet1, 1, tall ? 1 : 0);
  set_row_stretch(TabSheet1, 4, tall ? 0 : 1);

  const bool tall_restore = th > kRestorePageTall;
  tall_restore ? free_height(HistorV) : fix_height(HistorV, kShortList);
  for (QWidget* view : {static_cast<QWidget*>(ResDir), static_cast<QWidget*>(ResFiles)})
    tall_restore ? fix_height(view, kRestoreTreeHeight) : free_height(view);
  set_row_stretch(TabSheet2, 1, tall_restore ? 1 : 0);
  set_row_stretch(TabSheet2, 5, tall_restore ? 0 : 1);
  CentreWaitPanels();
}

void MainWindow::CentreWaitPanels() {
  for (QLabel* panel : {Panel1, Panel2}) {
    QWidget* list = panel->parentWidget();
    panel->move((list->width() - panel->width()) / 2, (list->height() - panel->height()) / 2);
  }
}

void MainWindow::resizeEvent(QResizeEvent* e) {
  QMainWindow::resizeEvent(e);
  LayOutFrame();
}

// The page rules follow the page's own size, which the layouts settle after the
// window's.
bool MainWindow::eventFilter(QObject* watched, QEvent* e) {
  if (e->type() == QEvent::Resize && (watched == TabSheet1 || watched == HistorV || watched == ResDir))
    LayOutPages();
  return QMainWindow::eventFilter(watched, e);
}

}  // namespace brisko
