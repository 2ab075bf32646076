/*
 * Pure arithmetic behind the player view, with no window involved. Zoom steps are clamped indices
 * into kZoomTable, and field pictures are resized in place inside their own pixel buffer.
 * placePicture scales and centres a picture for the screen or a printed page, and the rest formats
 * status-pane text and the info lines printed above a picture.
 */
#include "player/view_geometry.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "formats/frame_record.h"

namespace kv4r::player {

int zoomIn(int index) {
  return std::min(index + 1, kMaxZoomIndex);
}

int zoomOut(int index) {
  return std::max(index - 1, 0);
}

bool fieldCorrectedSize(int* width, int* height) {
  if (*width == 704 && (*height == 240 || *height == 288)) {
    *height *= 2;
    return true;
  }
  if (*width == 352 && (*height == 112 || *height == 144)) {
    *width = 176;
    return true;
  }
  return false;
}

int correctFieldPicture(std::uint8_t* pixels, int* width, int* height) {
  const int old_width = *width;
  const int old_height = *height;
  // The size is updated first; comparing it with the saved old height then tells which of the two
  // corrections applies.
  if (!fieldCorrectedSize(width, height)) return 0;
  if (*height != old_height) {
    const std::size_t row = static_cast<std::size_t>(old_width) * 3;
    // From the last row upward, so that no row is overwritten before it is copied.
    for (int i = old_height - 1; i >= 0; --i) {
      // Row i goes to 2i + 1 and then 2i; both targets have indices of at least i, so rows before
      // i, still to be copied, stay intact. For 704 x 288, row 287 fills rows 575 and 574.
      std::memmove(pixels + (2 * static_cast<std::size_t>(i) + 1) * row,
                   pixels + static_cast<std::size_t>(i) * row, row);
      std::memmove(pixels + 2 * static_cast<std::size_t>(i) * row,
                   pixels + static_cast<std::size_t>(i) * row, row);
    }
    return 1;
  }
  // Every other pixel of each row.
  for (int y = 0; y < old_height; ++y) {
    const std::uint8_t* from = pixels + static_cast<std::size_t>(y) * old_width * 3;
    // Each shrunk 176-pixel row starts no later than its source, so a forward pass never
    // overwrites pixels it still needs; pixel x takes source pixel 2x.
    std::uint8_t* to = pixels + static_cast<std::size_t>(y) * *width * 3;
    for (int x = 0; x < *width; ++x) std::memmove(to + x * 3, from + x * 6, 3);
  }
  return 1;
}

Placement placePicture(int width, int height, int zoom_index, int area_width, int area_height,
                       bool printing) {
  const double factor =
      kZoomTable[static_cast<std::size_t>(std::clamp(zoom_index, 0, kMaxZoomIndex))];
  Placement p;
  // Sizes are truncated before kPrintScale applies. For example, 640 x 480 at factor 1.0 in an 800
  // x 600 area gives left 80 and top 60; a picture larger than the area starts at 0.
  p.width = static_cast<int>(width * factor);
  p.height = static_cast<int>(height * factor);
  if (printing) {
    p.width *= kPrintScale;
    p.height *= kPrintScale;
  }
  p.left = p.width < area_width ? (area_width - p.width) / 2 : 0;
  p.top = p.height < area_height ? (area_height - p.height) / 2 : 0;
  return p;
}

std::string zoomPaneText(int zoom_index) {
  char text[16];
  // The factor times 100 is truncated, so index 1 shows 25% and index 9 shows 200%.
  std::snprintf(
      text, sizeof text, "%d%%",
      static_cast<int>(
          kZoomTable[static_cast<std::size_t>(std::clamp(zoom_index, 0, kMaxZoomIndex))] * 100));
  return text;
}

std::string speedPaneText(double speed) {
  char text[16];
  std::snprintf(text, sizeof text, "x %.1f", speed);
  return text;
}

std::array<std::string, 5> printInfoLines(std::span<const std::uint8_t> record,
                                          const std::string& description) {
  std::array<std::string, 5> lines;
  formats::FrameHeader header;
  // A record whose fixed part does not parse gives five empty lines, not only empty server and
  // camera lines.
  if (formats::parseFrameHeader(record, &header) != 1) return lines;
  const formats::RecordItems items = formats::FindRecordItems(record);
  if (items.server_offset >= 0) {
    lines[0] = "*Server      : " + formats::recordItemText(record, items.server_offset);
  }
  if (items.camera_offset >= 0) {
    lines[1] = "*Camera      : " + formats::recordItemText(record, items.camera_offset);
  }
  char text[64];
  std::snprintf(text, sizeof text, "*Date        : %04d/%02d/%02d", header.year, header.month,
                header.day);
  lines[2] = text;
  std::snprintf(text, sizeof text, "*Time        : %02d:%02d:%02d", header.hour, header.minute,
                header.second);
  lines[3] = text;
  lines[4] = "*Description : " + description;
  return lines;
}

}  // namespace kv4r::player
