#pragma once
// The look shared by the main window's parts: the header labels (white bold text
// on the program's green) and the standard pictures.
#include <QIcon>
#include <QLabel>
#include <QStyle>

namespace brisko {

QLabel* make_header_label(QWidget* parent, const char* name, const QString& text);
QIcon standard_picture(QStyle::StandardPixmap which);

}  // namespace brisko
