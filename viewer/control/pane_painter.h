// Drawing a pane with Qt: the off-screen copy of the picture at its own resolution with the
// on-screen items drawn into it, the bands, and the waiting texts. Window thread.
#pragma once

#include <QImage>
#include <QPainter>
#include <vector>

#include "stream/frame_pools.h"
#include "viewer/osd_layout.h"

namespace kv4r::viewer {

inline constexpr const char* kWaitText = "Please  wait.";
inline constexpr const char* kNoPermissionText = "No Permission";

// A 0x00BBGGRR colour as Qt takes it.
[[nodiscard]] QColor colorOf(std::int32_t bgr);

// The picture's bottom-up BGR rows as an upright image of its own (the off-screen copy).
[[nodiscard]] QImage offscreenCopy(const stream::PictureBuffer& picture);

// Draws the items into the off-screen copy, in their order: each in its face at weight 900,
// over a box of its background colour unless that is negative.
void drawOsdItems(QImage& picture, const std::vector<OsdDraw>& items);

// Draws the band texts into a pane: black on white in the small band font; clearing texts white
// on white.
void drawBandTexts(QPainter& painter, const std::vector<BandDraw>& texts);

}  // namespace kv4r::viewer
