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

int correctFieldPicture(std::uint8_t* pixels, int* width, int* height) {
  if (*width == 704 && (*height == 240 || *height == 288)) {
    const std::size_t row = 704 * 3;
    // From the last row upward, so that no row is overwritten before it is copied.
    for (int i = *height - 1; i >= 0; --i) {
      std::memmove(pixels + (2 * static_cast<std::size_t>(i) + 1) * row,
                   pixels + static_cast<std::size_t>(i) * row, row);
      std::memmove(pixels + 2 * static_cast<std::size_t>(i) * row,
                   pixels + static_cast<std::size_t>(i) * row, row);
    }
    *height *= 2;
    return 1;
  }
  if (*width == 352 && (*height == 112 || *height == 144)) {
    for (int y = 0; y < *height; ++y) {
      const std::uint8_t* from = pixels + static_cast<std::size_t>(y) * 352 * 3;
      std::uint8_t* to = pixels + static_cast<std::size_t>(y) * 176 * 3;
      for (int x = 0; x < 176; ++x) std::memmove(to + x * 3, from + x * 6, 3);
    }
    *width = 176;
    return 1;
  }
  return 0;
}

Placement placePicture(int width, int height, int zoom_index, int area_width, int area_height,
                       bool printing) {
  const double factor =
      kZoomTable[static_cast<std::size_t>(std::clamp(zoom_index, 0, kMaxZoomIndex))];
  Placement p;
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
