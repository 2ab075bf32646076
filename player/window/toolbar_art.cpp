/*
 * Draws the toolbar icons with a painter instead of loading image files. draw paints one
 * transparent 22 x 22 pixmap for a command id in an ink and an accent colour, and uses triangle
 * and magnifier for the shapes several commands share. commandIcon calls draw three times so the
 * QIcon gets a normal, an active and a disabled pixmap. An id that matches no case gives an empty
 * transparent pixmap.
 */
#include "player/window/toolbar_art.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPolygonF>

#include "player/window/reelo_commands.h"

namespace kv4r::player {
namespace {

constexpr int kSize = 22;

// Fills a triangle over rows 5 to 17 with its tip on row 11: `right` puts the tip at x1, otherwise
// at x0. For example, triangle(p, true, 6, 17) gives the points (6,5), (17,11) and (6,17).
void triangle(QPainter& p, bool right, double x0, double x1) {
  QPolygonF shape;
  if (right) {
    shape << QPointF(x0, 5) << QPointF(x1, 11) << QPointF(x0, 17);
  } else {
    shape << QPointF(x1, 5) << QPointF(x0, 11) << QPointF(x1, 17);
  }
  p.drawPolygon(shape);
}

// Only a sign whose first character is '+' adds the vertical bar that turns the minus stroke into
// a plus.
void magnifier(QPainter& p, const QColor& ink, const char* sign) {
  // The brush is cleared so the lens circle stays hollow, because draw sets the ink brush for
  // filled shapes.
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(ink, 2));
  p.drawEllipse(QRectF(3, 3, 11, 11));
  p.drawLine(QPointF(13, 13), QPointF(19, 19));
  p.setPen(QPen(ink, 1.6));
  p.drawLine(QPointF(6, 8.5), QPointF(11, 8.5));
  if (sign[0] == '+') p.drawLine(QPointF(8.5, 6), QPointF(8.5, 11));
}

// One picture of a command in the given ink.
QPixmap draw(int id, const QColor& ink, const QColor& accent) {
  QPixmap pixmap(kSize, kSize);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  // Filled shapes take the ink brush and no outline; cases that draw strokes set their own pen.
  p.setPen(Qt::NoPen);
  p.setBrush(ink);
  switch (id) {
    case kIdBack:
      triangle(p, false, 5, 16);
      break;
    case kIdPlay:
      triangle(p, true, 6, 17);
      break;
    case kIdPause:
      p.drawRect(QRectF(6, 5, 3.5, 12));
      p.drawRect(QRectF(12.5, 5, 3.5, 12));
      break;
    case kIdStop:
      p.drawRect(QRectF(6, 6, 10, 10));
      break;
    case kIdPreviousFrame:
      p.drawRect(QRectF(4, 5, 2.5, 12));
      triangle(p, false, 7, 17);
      break;
    case kIdNextFrame:
      triangle(p, true, 5, 15);
      p.drawRect(QRectF(15.5, 5, 2.5, 12));
      break;
    case kIdSpeed:
      p.setBrush(Qt::NoBrush);
      p.setPen(QPen(ink, 2));
      // Qt measures angles in sixteenths of a degree, so 180 * 16 draws the upper half circle of
      // the dial.
      p.drawArc(QRectF(3, 5, 16, 16), 0, 180 * 16);
      p.setPen(QPen(accent, 2));
      p.drawLine(QPointF(11, 13), QPointF(16, 8));
      break;
    case kIdZoomIn:
      magnifier(p, ink, "+");
      break;
    case kIdZoomOut:
      magnifier(p, ink, "-");
      break;
    case kIdActualSize: {
      QFont font = p.font();
      font.setPixelSize(10);
      font.setBold(true);
      p.setFont(font);
      p.setPen(ink);
      p.drawText(QRect(0, 0, kSize, kSize), Qt::AlignCenter, "1:1");
      break;
    }
    case kIdPartialRecording:
      p.drawRect(QRectF(3, 6, 12, 10));
      triangle(p, true, 15, 20);
      // The brush is switched only after the body and the triangle are drawn, so only the dot
      // takes the accent colour.
      p.setBrush(accent);
      p.drawEllipse(QRectF(6, 8.5, 5, 5));
      break;
    case kIdSnapshot:
      p.drawRoundedRect(QRectF(3, 7, 16, 11), 2, 2);
      p.drawRect(QRectF(7, 4.5, 6, 3));
      p.setBrush(Qt::white);
      p.drawEllipse(QRectF(7.5, 9, 7, 7));
      p.setBrush(accent);
      p.drawEllipse(QRectF(9.5, 11, 3, 3));
      break;
    case kIdPrint:
      p.drawRect(QRectF(3, 9, 16, 7));
      p.setBrush(Qt::white);
      p.setPen(QPen(ink, 1));
      p.drawRect(QRectF(6.5, 4.5, 9, 5));
      p.drawRect(QRectF(6.5, 13.5, 9, 5));
      break;
    default:
      break;
  }
  return pixmap;
}

}  // namespace

// QIcon picks the pixmap that matches the button's mode, so hover and disabled buttons get their
// own colours.
QIcon commandIcon(int id) {
  QIcon icon;
  icon.addPixmap(draw(id, QColor(0x30, 0x3A, 0x48), QColor(0xD0, 0x20, 0x20)), QIcon::Normal);
  icon.addPixmap(draw(id, QColor(0x10, 0x60, 0xC0), QColor(0xF0, 0x30, 0x30)), QIcon::Active);
  icon.addPixmap(draw(id, QColor(0xA8, 0xA8, 0xA8), QColor(0xC0, 0xC0, 0xC0)), QIcon::Disabled);
  return icon;
}

}  // namespace kv4r::player
