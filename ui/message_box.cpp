#include "ui/message_box.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>

#include <algorithm>

namespace brisko {

void prepare_message_box(QMessageBox& box, const QString& text) {
  QString plain = text;
  plain.remove(QLatin1Char('\r'));
  box.setTextFormat(Qt::PlainText);
  box.setText(plain);
  // Qt wraps a box's text at about 500 pixels: a long line of the program's own
  // would leave a word alone on a line. The box takes the longest line's width,
  // as far as the screen allows.
  auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
  if (!label) return;
  int widest = 0;
  for (const QString& line : plain.split(QLatin1Char('\n')))
    widest = std::max(widest, label->fontMetrics().horizontalAdvance(line));
  const QScreen* screen = box.screen() ? box.screen() : QGuiApplication::primaryScreen();
  const int room = screen ? screen->availableGeometry().width() * 3 / 4 : widest;
  label->setMinimumWidth(std::min(widest + 2 * label->margin() + 2, room));
}

}  // namespace brisko
