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
#include <QSizeGrip>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTabWidget>

#include <algorithm>
#include <array>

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
// The bar's own edges beside the panels.
constexpr int kStatusBarEdges = 8;

// The widest width each of these may keep so that together they take at most room:
// the narrow ones keep theirs, the others share what is left equally.
int common_cap(std::array<int, 3> widths, int room) {
  std::sort(widths.begin(), widths.end());
  int left = std::max(room, 0);
  for (size_t i = 0; i < widths.size(); ++i) {
    const int share = left / static_cast<int>(widths.size() - i);
    if (widths[i] > share) return share;
    left -= widths[i];
  }
  return widths.back();
}

// The width in which the shortened text keeps everything before the comma: the
// shortening measures piece by piece, so the whole piece's advance can fall a pixel
// or two short of it.
int first_figure_width(const QFontMetrics& metrics, const QString& text, qsizetype comma) {
  const QString first = text.left(comma);
  const int whole = metrics.horizontalAdvance(text);
  int width = metrics.horizontalAdvance(first + QChar(0x2026));
  while (width < whole && !metrics.elidedText(text, Qt::ElideRight, width).startsWith(first)) ++width;
  return width;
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

// How far the panels may reach: the bar less its size grip, the gaps between the
// panels and a few pixels of edge.
int MainWindow::StatusPanelRoom(int shown) const {
  QStatusBar* bar = statusBar();
  const auto* row = bar->findChild<QHBoxLayout*>();
  const int gap = row ? std::max(row->spacing(), 0) : 6;
  int room = bar->contentsRect().width() - gap * (shown - 1) - kStatusBarEdges;
  const auto* grip = bar->findChild<QSizeGrip*>();
  if (grip && !grip->isHidden()) room -= grip->sizeHint().width() + gap;
  return room;
}

// Every panel's text is whole where the bar has room for it. The countdown gives
// way first; then the widest of the others, so a short figure is never cut. The
// traffic panels keep their width where room is left over, and the countdown takes
// the rest. A shortened text ends in an ellipsis and shows whole as a tip.
void MainWindow::LayOutStatusBar() {
  auto padding = [](const QLabel* l) {
    const QMargins m = l->contentsMargins();
    return m.left() + m.right() + 2 * l->margin() + 4;
  };
  auto needs = [&](StatusPanel p) {
    return panels_[p]->fontMetrics().horizontalAdvance(panel_texts_[p]) + padding(panels_[p]);
  };
  const bool countdown = !panels_[PANEL_COUNTDOWN]->isHidden();
  const StatusPanel fixed[] = {PANEL_QUOTA, PANEL_SENT, PANEL_RECEIVED};
  int room = StatusPanelRoom(countdown ? 4 : 3);
  int width[4] = {};
  int whole = 0;
  for (StatusPanel p : fixed) whole += width[p] = needs(p);
  if (countdown) {
    // The countdown keeps its first figure while the others are shortened.
    const QString& text = panel_texts_[PANEL_COUNTDOWN];
    const qsizetype comma = text.indexOf(QLatin1Char(','));
    const int least = comma < 0 ? needs(PANEL_COUNTDOWN)
                                : first_figure_width(panels_[PANEL_COUNTDOWN]->fontMetrics(), text, comma) +
                                      padding(panels_[PANEL_COUNTDOWN]);
    width[PANEL_COUNTDOWN] = std::max(least, room - whole);
    room -= width[PANEL_COUNTDOWN];
  }
  // Too little room: the widest panels are cut down to one common width.
  if (whole > room) {
    const int cap = common_cap({width[PANEL_QUOTA], width[PANEL_SENT], width[PANEL_RECEIVED]}, room);
    whole = 0;
    for (StatusPanel p : fixed) whole += width[p] = std::min(width[p], cap);
  }
  // Room to spare: the traffic panels grow to their width, the countdown takes the rest.
  const int wanted = narrow_ ? kNarrowTrafficPanel : kWideTrafficPanel;
  for (StatusPanel p : {PANEL_SENT, PANEL_RECEIVED}) {
    const int grow = std::clamp(wanted - width[p], 0, std::max(room - whole, 0));
    width[p] += grow;
    whole += grow;
  }
  for (int p = 0; p < 4; ++p) {
    QLabel* label = panels_[p];
    const QString& text = panel_texts_[p];
    const int inside = width[p] - padding(label);
    const QFontMetrics metrics = label->fontMetrics();
    const QString shown =
        metrics.horizontalAdvance(text) <= inside ? text : metrics.elidedText(text, Qt::ElideRight, inside);
    label->setText(shown);
    label->setToolTip(shown == text ? QString() : text);
    if (p == PANEL_COUNTDOWN) {
      label->setMinimumWidth(width[p]);
      label->setMaximumWidth(width[p]);
    } else {
      label->setFixedWidth(width[p]);
    }
  }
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
