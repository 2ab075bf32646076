/*
 * Checks the player's picture geometry helpers: correctFieldPicture, which doubles the rows of a
 * 704 x 240 field picture in place, halves the width of a 352 x 144 one and returns 0 for 352 x
 * 240, then the zoom step limits and the status-pane texts. One buffer of kPictureBufferBytes
 * serves both pictures, so the second fill writes over the first one's result.
 */
#include "player/view_geometry.h"

#include <gtest/gtest.h>

#include <vector>

#include "player/jpeg_decoder.h"

namespace kv4r::player {
namespace {

TEST(ViewGeometry, FieldPicturesAreCorrectedInPlace) {
  std::vector<std::uint8_t> pixels(kPictureBufferBytes);
  // 704 x 240: row i (a value of its own) becomes rows 2i and 2i + 1.
  for (int row = 0; row < 240; ++row) {
    std::fill_n(pixels.begin() + row * 704 * 3, 704 * 3, static_cast<std::uint8_t>(row));
  }
  int width = 704, height = 240;
  EXPECT_EQ(correctFieldPicture(pixels.data(), &width, &height), 1);
  EXPECT_EQ(height, 480);
  for (int row : {0, 1, 2, 3, 238, 239, 478, 479}) {
    // Rows 2i and 2i + 1 both hold value i, so rows 478 and 479 read 239; byte 5 is the last
    // channel of each row's second pixel.
    EXPECT_EQ(pixels[static_cast<std::size_t>(row) * 704 * 3 + 5], row / 2) << row;
  }
  // 352 x 144 keeps pixels 0, 2, 4, ... of each row.
  for (std::size_t i = 0; i < 352 * 144; ++i) {
    pixels[i * 3] = static_cast<std::uint8_t>(i % 352 % 256);
  }
  width = 352;
  height = 144;
  EXPECT_EQ(correctFieldPicture(pixels.data(), &width, &height), 1);
  EXPECT_EQ(width, 176);
  // Pixel 5 of the first row is old pixel 10, which was filled with 10 % 352 = 10.
  EXPECT_EQ(pixels[3 * 5], 10);
  // After halving, the second row starts 176 pixels in; its pixel 1 is old pixel 2 of row 1,
  // filled with (352 + 2) % 352 = 2.
  EXPECT_EQ(pixels[(176 + 1) * 3], 2) << "second row, second pixel";
  width = 352;
  height = 240;
  EXPECT_EQ(correctFieldPicture(pixels.data(), &width, &height), 0);
}

TEST(ViewGeometry, ZoomLimitsAndPaneTexts) {
  EXPECT_EQ(zoomIn(kMaxZoomIndex), kMaxZoomIndex);
  EXPECT_EQ(zoomOut(0), 0);
  EXPECT_EQ(zoomPaneText(kMaxZoomIndex), "5000%");
  EXPECT_EQ(zoomPaneText(0), "10%");
  EXPECT_EQ(speedPaneText(0.1), "x 0.1");
  EXPECT_EQ(printInfoLines({}, "x")[4], "") << "no record, no lines";
}

}  // namespace
}  // namespace kv4r::player
