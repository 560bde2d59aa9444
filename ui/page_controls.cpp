/*
 * Builds the controls of the main window's pages. Each helper makes one widget under the given
 * parent, sets its object name from the given name and returns it; add_page also appends the page
 * as the last tab. The height helpers fix or free one widget's height, and set_row_stretch changes
 * a page only when that page's layout is a grid.
 */
#include "ui/page_controls.h"

#include <QFrame>
#include <QGridLayout>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>

#include "ui/window_style.h"

namespace brisko {

QWidget* add_page(QTabWidget* pages, const char* name, const QString& caption) {
  auto* page = new QWidget(pages);
  page->setObjectName(QLatin1String(name));
  pages->addTab(page, caption);
  return page;
}

QTreeWidget* make_list(QWidget* parent, const char* name, const QStringList& columns, bool multi) {
  auto* t = new QTreeWidget(parent);
  t->setObjectName(QLatin1String(name));
  t->setRootIsDecorated(false);
  t->setEditTriggers(QAbstractItemView::NoEditTriggers);
  t->setSelectionMode(multi ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
  if (columns.isEmpty()) {
    t->setHeaderHidden(true);
  } else {
    t->setHeaderLabels(columns);
  }
  return t;
}

// Unlike make_list, this keeps the root decoration, so tree lines show, and it keeps Qt's default
// selection mode.
QTreeWidget* make_tree(QWidget* parent, const char* name) {
  auto* t = new QTreeWidget(parent);
  t->setObjectName(QLatin1String(name));
  t->setHeaderHidden(true);
  t->setEditTriggers(QAbstractItemView::NoEditTriggers);
  return t;
}

QPushButton* make_button(QWidget* parent, const char* name, const char* text, QStyle::StandardPixmap picture) {
  auto* b = new QPushButton(standard_picture(picture), QString::fromUtf8(text), parent);
  b->setObjectName(QLatin1String(name));
  return b;
}

QFrame* make_bevel(QWidget* parent, const char* name) {
  auto* f = new QFrame(parent);
  f->setObjectName(QLatin1String(name));
  f->setFrameShape(QFrame::HLine);
  f->setFrameShadow(QFrame::Sunken);
  return f;
}

void fix_height(QWidget* w, int h) { w->setFixedHeight(h); }

// setFixedHeight sets both bounds, so undoing fix_height means resetting the minimum and the
// maximum.
void free_height(QWidget* w) {
  w->setMinimumHeight(0);
  w->setMaximumHeight(QWIDGETSIZE_MAX);
}

void set_row_stretch(QWidget* page, int row, int stretch) {
  // A page with no layout, or one that is not a grid, is left as it is.
  if (auto* grid = qobject_cast<QGridLayout*>(page->layout())) grid->setRowStretch(row, stretch);
}

}  // namespace brisko
