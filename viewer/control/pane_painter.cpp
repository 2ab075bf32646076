#include "viewer/control/pane_painter.h"

#include "formats/pixel_rows.h"

#include <QFont>
#include <QFontMetrics>

namespace kv4r::viewer {
namespace {

// Draws `text` with its top-left corner at (x, y), as a text cell is placed, over `box` unless
// that is invalid. The painter's font is the text's.
void drawTextAt(QPainter& painter, TextCache& cache, int x, int y, const QString& text,
                const QColor& color, const QColor& box) {
  const QStaticText* laid = cache.laidOut(text, painter.font());
  const QFontMetrics metrics = painter.fontMetrics();
  if (box.isValid()) {
    painter.fillRect(laid != nullptr
                         ? QRectF(QPointF(x, y), laid->size())
                         : QRectF(x, y, metrics.horizontalAdvance(text), metrics.height()),
                     box);
  }
  // Text in the colour of its box (the blanks that clear the band) shows only the box.
  if (color == box) return;
  painter.setPen(color);
  if (laid != nullptr) {
    painter.drawStaticText(x, y, *laid);
  } else {
    painter.drawText(x, y + metrics.ascent(), text);
  }
}

}  // namespace

QColor colorOf(std::int32_t bgr) {
  const auto value = static_cast<std::uint32_t>(bgr);
  return QColor(static_cast<int>(value & 0xFF), static_cast<int>(value >> 8 & 0xFF),
                static_cast<int>(value >> 16 & 0xFF));
}

void offscreenCopy(const stream::PictureBuffer& picture, QImage& copy) {
  const auto* rows = reinterpret_cast<const uchar*>(&picture) + picture.pixel_offset;
  const int width = static_cast<int>(picture.width);
  const int height = static_cast<int>(picture.height);
  // One pass: upright, and in the painter's own pixel format, so that neither the items drawn
  // into it nor the copy into the pane convert it again. The image of the last paint is reused.
  if (copy.width() != width || copy.height() != height || copy.format() != QImage::Format_RGB32) {
    copy = QImage(width, height, QImage::Format_RGB32);
  }
  uchar* bits = copy.bits();
  const qsizetype line = copy.bytesPerLine();
  formats::bottomUpBgrToXrgb(rows, width, height, bits, static_cast<std::size_t>(line));
}

const QStaticText* TextCache::laidOut(const QString& text, const QFont& font) {
  const QString key = font.key() + QChar(0x1F) + text;
  if (auto it = texts_.find(key); it != texts_.end()) return &it->second;
  // A text is laid out to keep only when it comes a second time: the time changes with every
  // picture and would only fill the cache.
  if (seen_once_.size() >= kMaxTexts) seen_once_.clear();
  if (seen_once_.insert(key).second) return nullptr;
  if (texts_.size() >= kMaxTexts) texts_.clear();
  QStaticText laid(text);
  laid.setTextFormat(Qt::PlainText);
  laid.setPerformanceHint(QStaticText::AggressiveCaching);
  laid.prepare(QTransform(), font);
  return &texts_.emplace(key, std::move(laid)).first->second;
}

void drawOsdItems(QImage& picture, TextCache& cache, const std::vector<OsdDraw>& items) {
  if (items.empty()) return;
  QPainter painter(&picture);
  for (const OsdDraw& item : items) {
    QFont font(QString::fromStdString(item.face));
    font.setPixelSize(std::max(1, item.font_size));
    font.setWeight(QFont::Black);
    painter.setFont(font);
    drawTextAt(painter, cache, item.x, item.y, QString::fromStdString(item.text),
               colorOf(item.font_color), item.bg_color >= 0 ? colorOf(item.bg_color) : QColor());
  }
}

void drawBandTexts(QPainter& painter, TextCache& cache, const std::vector<BandDraw>& texts) {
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
    drawTextAt(painter, cache, band.x, band.y, QString::fromStdString(band.text),
               band.clear ? Qt::white : Qt::black, Qt::white);
  }
}

}  // namespace kv4r::viewer
