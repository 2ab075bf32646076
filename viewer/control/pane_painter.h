// Drawing a pane with Qt: the off-screen copy of the picture at its own resolution with the
// on-screen items drawn into it, the bands, and the waiting texts. Window thread.
#pragma once

#include <QImage>
#include <QPainter>
#include <QStaticText>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "stream/frame_pools.h"
#include "viewer/osd_layout.h"

namespace kv4r::viewer {

inline constexpr const char* kWaitText = "Please  wait.";
inline constexpr const char* kNoPermissionText = "No Permission";

// Texts laid out once and drawn as often as they are shown (the frame rate, the free text, the
// band marks). One per pane; window thread.
class TextCache {
 public:
  // The text laid out in `font`, or null the first time it is asked for (draw it plainly then).
  [[nodiscard]] const QStaticText* laidOut(const QString& text, const QFont& font);

 private:
  static constexpr std::size_t kMaxTexts = 32;
  std::unordered_map<QString, QStaticText> texts_;
  std::unordered_set<QString> seen_once_;
};

// A 0x00BBGGRR colour as Qt takes it.
[[nodiscard]] QColor colorOf(std::int32_t bgr);

// The picture's bottom-up BGR rows as an upright image of its own (the off-screen copy), written
// into `copy`, which keeps its memory when the size stays.
void offscreenCopy(const stream::PictureBuffer& picture, QImage& copy);

// Draws the items into the off-screen copy, in their order: each in its face at weight 900,
// over a box of its background colour unless that is negative.
void drawOsdItems(QImage& picture, TextCache& cache, const std::vector<OsdDraw>& items);

// Draws the band texts into a pane: black on white in the small band font; clearing texts white
// on white.
void drawBandTexts(QPainter& painter, TextCache& cache, const std::vector<BandDraw>& texts);

}  // namespace kv4r::viewer
