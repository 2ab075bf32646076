// The player view's arithmetic without a window: the zoom table and its limits, the correction of
// field pictures, where a picture goes in the view or on a printed page, the status-pane texts and
// the lines printed above a picture.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kv4r::player {

inline constexpr std::array<double, 15> kZoomTable = {0.1, 0.25, 0.5, 0.75, 1.0,  1.2,  1.4, 1.6,
                                                      1.8, 2.0,  5.0, 10.0, 20.0, 30.0, 50.0};
inline constexpr int kActualSizeIndex = 4;
inline constexpr int kMaxZoomIndex = static_cast<int>(kZoomTable.size()) - 1;
inline constexpr int kPrintScale = 7;  // a printed picture is this many times its view size

[[nodiscard]] int zoomIn(int index);   // one step larger, never beyond the last factor
[[nodiscard]] int zoomOut(int index);  // one step smaller, never below the first

// The size a field picture has once corrected (704 x 240 and 704 x 288 doubled in height,
// 352 x 112 and 352 x 144 halved in width); true when the size needs a correction.
bool fieldCorrectedSize(int* width, int* height);

// Corrects a decoded field picture in place: 704 x 240 and 704 x 288 get every row doubled (row i
// becomes rows 2i and 2i + 1), 352 x 112 and 352 x 144 keep every other pixel of a row (width
// 176). `pixels` holds bottom-up BGR rows without padding and room for 720 x 576 pixels. Updates
// the size; 1 when corrected, 0 when the size needs none.
int correctFieldPicture(std::uint8_t* pixels, int* width, int* height);

// Where a picture is drawn: its size scaled by the zoom factor (and kPrintScale when printing),
// centred along each axis where it is smaller than the area, from 0 where it is not.
struct Placement {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  bool operator==(const Placement&) const = default;
};
[[nodiscard]] Placement placePicture(int width, int height, int zoom_index, int area_width,
                                     int area_height, bool printing = false);

[[nodiscard]] std::string zoomPaneText(int zoom_index);  // "100%"
[[nodiscard]] std::string speedPaneText(double speed);   // "x 1.0"

// The lines printed above a picture, top to bottom: server and camera (each empty when the record
// does not name it; its line stays free), date, time and the description. Line k stands
// 10 - k line spacings above the picture. All empty for a record without its fixed part.
[[nodiscard]] std::array<std::string, 5> printInfoLines(std::span<const std::uint8_t> record,
                                                        const std::string& description);

}  // namespace kv4r::player
