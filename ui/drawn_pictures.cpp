/*
 * Paints in code the icons the style lacks. Each public function hands one shape routine to draw,
 * which paints it on transparent pixmaps of 16, 24, 32 and 48 pixels and collects them into one
 * QIcon. The shape routines share the outline pen and the paper and line colours, and sheet serves
 * both the single day log and the three-sheet history.
 */
#include "ui/drawn_pictures.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <functional>

namespace brisko {

namespace {

const QColor kOutline(0x40, 0x48, 0x50);
const QColor kPaper(0xfb, 0xfb, 0xf6);
const QColor kLines(0x9a, 0xa4, 0xae);

// Drawn on a 16 x 16 grid, at each size the views ask for.
QIcon draw(const std::function<void(QPainter&)>& paint) {
  QIcon icon;
  for (int size : {16, 24, 32, 48}) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // Scaling lets each shape use 16-unit coordinates at every size: at 24 pixels the factor is
    // 1.5, so x = 8 lands on pixel 12.
    p.scale(size / 16.0, size / 16.0);
    paint(p);
    // The painter is ended so its drawing is finished before the pixmap is added to the icon.
    p.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

QPen outline(qreal width = 1.0) { return QPen(kOutline, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin); }

// A sheet with a folded corner and lines of text.
void sheet(QPainter& p, qreal x, qreal y, qreal w, qreal h) {
  QPainterPath page;
  page.moveTo(x, y);
  // The top-right corner is cut 3 units in each direction, and the two lines below draw the fold
  // inside that cut.
  page.lineTo(x + w - 3, y);
  page.lineTo(x + w, y + 3);
  page.lineTo(x + w, y + h);
  page.lineTo(x, y + h);
  page.closeSubpath();
  p.setPen(outline());
  p.setBrush(kPaper);
  p.drawPath(page);
  p.drawLine(QPointF(x + w - 3, y), QPointF(x + w - 3, y + 3));
  p.drawLine(QPointF(x + w - 3, y + 3), QPointF(x + w, y + 3));
  p.setPen(QPen(kLines, 1.0));
  // Text lines start 5 units below the top, every 2.5 units, and stop 1.5 above the bottom: for
  // day_log (y 1.5, h 13) they fall at 6.5, 9 and 11.5.
  for (qreal line = y + 5; line < y + h - 1.5; line += 2.5) p.drawLine(QPointF(x + 2, line), QPointF(x + w - 2, line));
}

void day_log(QPainter& p) { sheet(p, 3.5, 1.5, 9, 13); }

// Older days behind today's.
void log_history(QPainter& p) {
  // Painted back to front, so each sheet covers part of the one before.
  sheet(p, 6.5, 0.5, 8, 11);
  sheet(p, 4, 2.5, 8, 11);
  sheet(p, 1.5, 4.5, 8, 11);
}

void mail(QPainter& p) {
  p.setPen(outline());
  p.setBrush(kPaper);
  p.drawRoundedRect(QRectF(1.5, 3.5, 13, 9), 1, 1);
  p.drawPolyline(QPolygonF({QPointF(1.5, 3.8), QPointF(8, 9), QPointF(14.5, 3.8)}));
}

// A stored copy: a drum of data.
void stored_copy(QPainter& p) {
  const QColor body(0x3a, 0x7b, 0xc0);
  const QColor top(0x7f, 0xb2, 0xe5);
  p.setPen(outline());
  p.setBrush(body);
  QPainterPath drum;
  drum.moveTo(2.5, 4);
  drum.lineTo(2.5, 12);
  // Half an ellipse from 180 to 360 degrees rounds the drum's base between its two sides.
  drum.arcTo(QRectF(2.5, 10, 11, 4), 180, 180);
  drum.lineTo(13.5, 4);
  drum.closeSubpath();
  p.drawPath(drum);
  p.setBrush(Qt::NoBrush);
  // drawArc takes angles in sixteenths of a degree, unlike arcTo; this arc marks a band across the
  // drum's middle.
  p.drawArc(QRectF(2.5, 6.5, 11, 4), 180 * 16, 180 * 16);
  p.setBrush(top);
  p.drawEllipse(QRectF(2.5, 2, 11, 4));
}

// A memory module: a board, its chips and its contacts.
void ram_disk(QPainter& p) {
  p.setPen(outline());
  p.setBrush(QColor(0x2e, 0x8b, 0x57));
  p.drawRect(QRectF(0.5, 4.5, 15, 7));
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x22, 0x22, 0x22));
  for (qreal x : {2.0, 6.5, 11.0}) p.drawRect(QRectF(x, 5.5, 3, 3.5));
  p.setBrush(QColor(0xd4, 0xaf, 0x37));
  // Contacts every 2 units from x 1.5 give seven pads, the last at 13.5.
  for (qreal x = 1.5; x < 15; x += 2) p.drawRect(QRectF(x, 10, 1, 1.5));
}

}  // namespace

QIcon drawn_ram_disk() { return draw(ram_disk); }
QIcon drawn_stored_copy() { return draw(stored_copy); }
QIcon drawn_log_history() { return draw(log_history); }
QIcon drawn_day_log() { return draw(day_log); }
QIcon drawn_mail() { return draw(mail); }

}  // namespace brisko
