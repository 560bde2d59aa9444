/*
 * Provides two look helpers: header labels with one fixed style sheet, and standard icons from the
 * application's current style.
 */
#include "ui/window_style.h"

#include <QApplication>

namespace brisko {

QLabel* make_header_label(QWidget* parent, const char* name, const QString& text) {
  auto* l = new QLabel(text, parent);
  // A null name leaves the object name unset.
  if (name) l->setObjectName(QLatin1String(name));
  l->setAutoFillBackground(true);
  l->setStyleSheet(QStringLiteral("QLabel { color: white; background-color: #9FB620; font-weight: bold; "
                                  "padding: 2px 4px; }"));
  return l;
}

QIcon standard_picture(QStyle::StandardPixmap which) { return QApplication::style()->standardIcon(which); }

}  // namespace brisko
