#pragma once
// The controls the main window's pages are made of, named as the program has always
// named them, and the height rules the pages with two rows of lists share.
#include <QStringList>
#include <QStyle>

class QFrame;
class QPushButton;
class QTabWidget;
class QTreeWidget;
class QWidget;

namespace brisko {

// A new page at the end of the tab area.
QWidget* add_page(QTabWidget* pages, const char* name, const QString& caption);
// A list view: rows with columns, no tree lines; no columns hides the header.
QTreeWidget* make_list(QWidget* parent, const char* name, const QStringList& columns, bool multi);
QTreeWidget* make_tree(QWidget* parent, const char* name);
QPushButton* make_button(QWidget* parent, const char* name, const char* text, QStyle::StandardPixmap picture);
// A sunken line between a page's two halves.
QFrame* make_bevel(QWidget* parent, const char* name);

// The height a page's upper lists keep when the page is short.
inline constexpr int kShortList = 64;

void fix_height(QWidget* w, int h);
void free_height(QWidget* w);
// For a page laid out on a grid.
void set_row_stretch(QWidget* page, int row, int stretch);

}  // namespace brisko
