#include "viewer/pane_layout.h"

#include <gtest/gtest.h>

#include "viewer/osd_layout.h"

namespace kv4r::viewer {
namespace {

LayoutInput viewer640x480(int drawn, PictureSize picture) {
  LayoutInput in;
  in.width = 640;
  in.height = 480;
  in.drawn_count = drawn;
  for (int i = 0; i < drawn; ++i) in.panes[i] = {true, true, picture, 1.0, false};
  return in;
}

TEST(PaneLayout, TwoPanesSideBySideFitWithoutEnlargingAndCentred) {
  const auto panes = layoutPanes(viewer640x480(2, {352, 240}));
  // Cells of 320 x 480; 352 x 240 fits as 316 x 215, the pane adds A = 4 both ways.
  EXPECT_EQ(panes[0], (PaneGeometry{0, (480 - 219) / 2, 320, 219}));
  EXPECT_EQ(panes[1], (PaneGeometry{320, (480 - 219) / 2, 320, 219}));
  EXPECT_EQ(panes[2], PaneGeometry{});
}

TEST(PaneLayout, GridsDisabledPanesAndWaitingPanes) {
  EXPECT_EQ(gridFor(1, false).columns, 1);
  EXPECT_EQ(gridFor(4, true).rows, 1);
  // Three panes: 2 x 2, the bottom-right cell left empty.
  LayoutInput three = viewer640x480(3, {});
  const auto panes = layoutPanes(three);
  EXPECT_EQ(panes[2].x, (320 - 107) / 2);
  EXPECT_EQ(panes[2].y, 240 + (240 - 30) / 2);
  EXPECT_EQ(panes[3], PaneGeometry{});
  // Before the first picture each pane is 107 x 30.
  EXPECT_EQ(panes[0].width, 107);
  EXPECT_EQ(panes[0].height, 30);
  // A disabled pane takes no cell: camera 3 moves into camera 2's place.
  LayoutInput gap = viewer640x480(3, {352, 240});
  gap.panes[1].enabled = false;
  gap.drawn_count = 2;
  const auto moved = layoutPanes(gap);
  EXPECT_EQ(moved[1], PaneGeometry{});
  EXPECT_EQ(moved[2].x, 320);
}

TEST(PaneLayout, FieldPicturesAreLaidOutAtFrameHeightAndTargetsReplaceTheSize) {
  LayoutInput in = viewer640x480(1, convertedPictureSize({704, 240}));
  in.width = 800;
  in.height = 600;
  EXPECT_EQ(layoutPanes(in)[0].width, 704 + 4);
  EXPECT_EQ(layoutPanes(in)[0].height, 480 + 4);
  in.target_width = 320;
  in.target_height = 240;
  EXPECT_EQ(layoutPanes(in)[0], (PaneGeometry{(800 - 324) / 2, (600 - 244) / 2, 324, 244}));
}

TEST(PaneLayout, StretchFillsTheCellKeepingTheProportionsAndZoomScales) {
  LayoutInput in = viewer640x480(1, {352, 240});
  in.width = 800;
  in.height = 600;
  EXPECT_EQ(layoutPanes(in)[0], (PaneGeometry{(800 - 356) / 2, (600 - 244) / 2, 356, 244}));
  in.panes[0].stretch = true;
  EXPECT_EQ(layoutPanes(in)[0], (PaneGeometry{0, (600 - 546) / 2, 800, 546}));
  in.panes[0].stretch = false;
  in.panes[0].zoom = 2.0;
  EXPECT_EQ(layoutPanes(in)[0].width, 704 + 4);
}

TEST(PictureRect, StretchAndBestFitCombinations) {
  PanePlacement pane = placementFor(400, 300, 2, 1, 12, 12);  // area 398 x 274
  ASSERT_EQ(pane.area_width, 398);
  ASSERT_EQ(pane.area_height, 274);
  struct Case {
    bool stretch, best_fit;
    PictureRect want;
  };
  // 352 x 240 is narrower than the area, 352 x 288 would be taller.
  for (const Case& c : {Case{false, true, {1 + 23, 1 + 12 + 17, 1 + 23 + 352, 1 + 12 + 17 + 240}},
                        Case{true, false, {1, 13, 1 + 398, 13 + 274}},
                        Case{true, true, {1 + 23, 13 + 17, 1 + 23 + 352, 13 + 17 + 240}}}) {
    PictureRectState state;
    pane.stretch = c.stretch;
    pane.best_fit = c.best_fit;
    EXPECT_EQ(updatePictureRect(state, {352, 240}, pane), 1);
    EXPECT_EQ(state.rect, c.want) << c.stretch << c.best_fit;
    EXPECT_EQ(updatePictureRect(state, {352, 240}, pane), 0) << "nothing changed";
  }
  // Taller than the area: stretch and best fit fill that direction only.
  PictureRectState tall;
  pane.stretch = true;
  pane.best_fit = true;
  ASSERT_EQ(updatePictureRect(tall, {352, 288}, pane), 1);
  EXPECT_EQ(tall.rect, (PictureRect{1 + 23, 13, 1 + 23 + 352, 13 + 274}));
}

TEST(OsdLayout, RelativeScalingPositionsTextsAndBands) {
  PaneSettings pane;
  pane.txt.on = true;
  pane.txt.pos_y = -25;
  for (const auto& [size, y, font] : {std::tuple{PictureSize{704, 480}, 480 - 50, 36},
                                      std::tuple{PictureSize{352, 288}, 288 - 25, 18},
                                      std::tuple{PictureSize{176, 144}, 144 - 13, 9}}) {
    const auto items = osdItems(pane, size, false, "", "");
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].y, y) << size.width;
    EXPECT_EQ(items[0].font_size, font);
  }
  // The recording mark needs a recording; without one the band says LIVE.
  pane.rec.on = true;
  pane.rec.text = "REC";
  pane.band_top_px = 12;
  EXPECT_EQ(osdItems(pane, {352, 240}, false, "", "").size(), 1u);
  EXPECT_EQ(osdItems(pane, {352, 240}, true, "", "")[0].text, "REC");
  EXPECT_EQ(bandTexts(pane, 356, 268, false, "t", "f")[1].text, "LIVE");
  EXPECT_EQ(bandTexts(pane, 356, 268, true, "t", "f")[1].text, "REC ");
  // No top band: no time text at all.
  pane.band_top_px = 0;
  pane.band_bottom_px = 12;
  const auto bottom = bandTexts(pane, 356, 268, false, "2004-06-01 09:05:07.450", "10.0 fps");
  ASSERT_EQ(bottom.size(), 3u);  // free text, clearing blanks, rate
  EXPECT_TRUE(bottom[1].clear);
  EXPECT_EQ(bottom[2].x, 356 - 5 * 8);
  EXPECT_EQ(bottom[2].y, 268 - 13);
  stream::PictureBuffer picture{};
  picture.year = 2004;
  picture.month = 6;
  picture.day = 1;
  picture.hour = 9;
  picture.minute = 5;
  picture.second = 7;
  picture.hundredths = 45;
  EXPECT_EQ(osdTimeText(picture), "2004-06-01 09:05:07.450");
  // Long texts and face names are cut as the buffers take them.
  pane.txt.text = std::string(100, 'x');
  pane.txt.font_type = std::string(40, 'f');
  const auto cut = osdItems(pane, {352, 240}, false, "", "");
  EXPECT_EQ(cut.back().text.size(), kOsdTextChars);
  EXPECT_EQ(cut.back().face.size(), kOsdFaceChars);
}

}  // namespace
}  // namespace kv4r::viewer
