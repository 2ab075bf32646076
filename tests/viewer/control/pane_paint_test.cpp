// The pane as it appears: pixels of a pane grabbed on the offscreen platform.
#include <gtest/gtest.h>

#include <QImage>
#include <vector>

#include "tests/support/qt_test_app.h"
#include "viewer/control/camera_pane_widget.h"
#include "viewer/control/pane_painter.h"

namespace kv4r::viewer {
namespace {

// A picture block of one colour (blue, green, red bytes), stamped 2004-06-01 09:05:07.45.
struct SolidPicture {
  // Header bytes come first, then three bytes per pixel; the PictureBuffer pointer below aliases
  // the start of this vector, so the vector owns all of the picture's memory.
  std::vector<std::uint8_t> block;
  stream::PictureBuffer* picture = nullptr;

  // The block is sized as the pixel offset plus width times height times three bytes, e.g. 352 by
  // 240 gives the offset plus 253440; the header is written in place and every pixel then gets the
  // same colour.
  SolidPicture(int width, int height, std::uint8_t b, std::uint8_t g, std::uint8_t r)
      : block(stream::kPicturePixelOffset + static_cast<std::size_t>(width) * height * 3) {
    // The block is never resized after this, so the pointer stays valid for as long as this
    // SolidPicture lives.
    picture = reinterpret_cast<stream::PictureBuffer*>(block.data());
    *picture = {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), 2004, 6, 1,
                9, 5, 7, 45, static_cast<std::uint32_t>(stream::kPicturePixelOffset)};
    // The loop steps one pixel at a time and stores blue, then green, then red; the i + 2 test
    // stops before a partial triple could run past the end.
    for (std::size_t i = stream::kPicturePixelOffset; i + 2 < block.size(); i += 3) {
      block[i] = b;
      block[i + 1] = g;
      block[i + 2] = r;
    }
  }
};

// Holds what a CameraPaneWidget is built from and keeps the picture rectangle of the last grab, so
// tests can probe pixels relative to where the picture landed.
struct PaneOnScreen {
  CameraPane pane;
  PaneDecoding decoding;
  PaneSettings settings;

  // The test application must exist before any widget is built; marking the pane allowed makes the
  // widget draw its picture or waiting text rather than the refusal text.
  PaneOnScreen() {
    (void)testing::qtTestApp();
    pane.allowed = true;
  }
  // The pictures are SolidPicture locals declared after this struct, so they are destroyed first;
  // clearing the pointer keeps the pane from holding freed memory during its own destruction.
  ~PaneOnScreen() { pane.picture = nullptr; }

  // A fresh widget is built on each call, so settings changed between grabs take effect; the
  // rectangle is read from that widget before it is destroyed at the end of the call.
  QImage grab(int width, int height) {
    CameraPaneWidget widget(pane, decoding, settings, nullptr);
    widget.resize(width, height);
    QImage image = widget.grab().toImage();
    rect = widget.pictureRect().rect;
    return image;
  }
  PictureRect rect;
};

// A tolerance of under 8 per channel lets small colour-conversion differences pass, e.g. (250, 3,
// 0) still counts as red.
bool near(QColor a, QColor b) {
  return std::abs(a.red() - b.red()) < 8 && std::abs(a.green() - b.green()) < 8 &&
         std::abs(a.blue() - b.blue()) < 8;
}

TEST(PanePaint, ThePictureFillsItsRectangleInsideTheBandsAndTheBackgroundAroundIt) {
  PaneOnScreen s;
  SolidPicture red(352, 240, 0, 0, 255);
  s.pane.picture = red.picture;
  s.settings.band_top_px = 12;
  s.settings.band_bottom_px = 12;
  s.settings.window_border = false;
  const QImage image = s.grab(400, 300);
  // Inside a 1-pixel inset the picture is centred at native size: horizontally (400 - 2 - 352) / 2
  // = 23, vertically (300 - 2 - 12 - 12 - 240) / 2 = 17 below the top band.
  ASSERT_EQ(s.rect, (PictureRect{1 + 23, 1 + 12 + 17, 1 + 23 + 352, 1 + 12 + 17 + 240}));
  EXPECT_TRUE(near(image.pixelColor(s.rect.left, s.rect.top), Qt::red));
  // Right and bottom are exclusive, so the last picture pixel lies at right - 1, bottom - 1.
  EXPECT_TRUE(near(image.pixelColor(s.rect.right - 1, s.rect.bottom - 1), Qt::red));
  // Just left of and just below the rectangle the background shows, not the picture.
  EXPECT_FALSE(near(image.pixelColor(s.rect.left - 2, s.rect.top), Qt::red));
  EXPECT_FALSE(near(image.pixelColor(s.rect.left, s.rect.bottom + 1), Qt::red));
  // The top band holds the time text: dark pixels in its first rows, left of the middle.
  int dark = 0;
  for (int y = 0; y < 12; ++y) {
    for (int x = 1; x < 120; ++x) dark += image.pixelColor(x, y).lightness() < 100 ? 1 : 0;
  }
  // More than 20 dark pixels in that strip shows that the time text was drawn.
  EXPECT_GT(dark, 20);
}

TEST(PanePaint, AnItemBoxCoversThePictureOnlyWithABackgroundColour) {
  PaneOnScreen s;
  SolidPicture white(352, 240, 255, 255, 255);
  s.pane.picture = white.picture;
  s.settings.txt.on = true;
  s.settings.txt.text = "Gate";
  s.settings.txt.pos_x = 20;
  s.settings.txt.pos_y = 20;
  // A bg_color of -1 draws no box, so the probe point stays the picture's white.
  s.settings.txt.font_color = 0xFFFFFF;  // white on white: only a box shows
  s.settings.txt.bg_color = -1;
  s.settings.window_border = false;
  const QImage transparent = s.grab(356, 244);
  // The probe lies 2 pixels past the text position of 20, 20, inside any box drawn behind the
  // text.
  const int x = s.rect.left + 22;
  const int y = s.rect.top + 22;
  EXPECT_TRUE(near(transparent.pixelColor(x, y), Qt::white));
  s.settings.txt.bg_color = 0;  // black box
  const QImage boxed = s.grab(356, 244);
  EXPECT_TRUE(near(boxed.pixelColor(x, y), Qt::black));
  // A point at 10, 10 lies before the text position, so the box does not reach it and the picture
  // shows.
  EXPECT_TRUE(near(boxed.pixelColor(s.rect.left + 10, s.rect.top + 10), Qt::white));
}

TEST(PanePaint, WithoutAPictureThePaneSaysWhy) {
  PaneOnScreen s;
  s.settings.window_border = false;
  // Counts every pixel with lightness under 100 across the whole grab, as a measure of how much
  // text was drawn.
  auto darkPixels = [](const QImage& image) {
    int dark = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) dark += image.pixelColor(x, y).lightness() < 100;
    }
    return dark;
  };
  // With no picture and the pane allowed, the pane shows one text; with allowed false, a different
  // text with a different number of dark pixels.
  const int waiting = darkPixels(s.grab(107, 30));
  EXPECT_GT(waiting, 10);
  s.pane.allowed = false;
  const int refused = darkPixels(s.grab(107, 30));
  EXPECT_GT(refused, 10);
  EXPECT_NE(waiting, refused) << "two different texts";
}

}  // namespace
}  // namespace kv4r::viewer
