#include "viewer/control/pane_painter.h"

#include <QFont>
#include <QFontMetrics>

namespace kv4r::viewer {
namespace {

// Draws `text` with its top-left corner at (x, y), as a text cell is placed, over `box` unless
// that is invalid.
void drawTextAt(QPainter& painter, int x, int y, const QString& text, const QColor& color,
                const QColor& box) {
  const QFontMetrics metrics = painter.fontMetrics();
  if (box.isValid()) {
    painter.fillRect(QRect(x, y, metrics.horizontalAdvance(text), metrics.height()), box);
  }
  painter.setPen(color);
  painter.drawText(x, y + metrics.ascent(), text);
}

}  // namespace

QColor colorOf(std::int32_t bgr) {
  const auto value = static_cast<std::uint32_t>(bgr);
  return QColor(static_cast<int>(value & 0xFF), static_cast<int>(value >> 8 & 0xFF),
                static_cast<int>(value >> 16 & 0xFF));
}

QImage offscreenCopy(const stream::PictureBuffer& picture) {
  const auto* rows = reinterpret_cast<const uchar*>(&picture) + picture.pixel_offset;
  const int width = static_cast<int>(picture.width);
  const int height = static_cast<int>(picture.height);
  // The rows have no padding; mirrored() copies them upright into an image of its own.
  const QImage bottom_up(rows, width, height, width * 3, QImage::Format_BGR888);
  return bottom_up.mirrored(false, true);
}

void drawOsdItems(QImage& picture, const std::vector<OsdDraw>& items) {
  if (items.empty()) return;
  QPainter painter(&picture);
  for (const OsdDraw& item : items) {
    QFont font(QString::fromStdString(item.face));
    font.setPixelSize(std::max(1, item.font_size));
    font.setWeight(QFont::Black);
    painter.setFont(font);
    drawTextAt(painter, item.x, item.y, QString::fromStdString(item.text), colorOf(item.font_color),
               item.bg_color >= 0 ? colorOf(item.bg_color) : QColor());
  }
}

void drawBandTexts(QPainter& painter, const std::vector<BandDraw>& texts) {
  // The band positions count about five pixels a character (the frame rate stands 5 x its length
  // from the right edge), as the small system font has them; a narrow face keeps that here.
  static const bool substituted = [] {
    QFont::insertSubstitution(QStringLiteral("MS Sans Serif"),
                              QStringLiteral("Liberation Sans Narrow"));
    return true;
  }();
  (void)substituted;
  QFont font(QStringLiteral("MS Sans Serif"));
  font.setPixelSize(kBandFontPixels);
  painter.setFont(font);
  for (const BandDraw& band : texts) {
    drawTextAt(painter, band.x, band.y, QString::fromStdString(band.text),
               band.clear ? Qt::white : Qt::black, Qt::white);
  }
}

}  // namespace kv4r::viewer
