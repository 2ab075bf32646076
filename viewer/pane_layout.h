// Where the panes go and where a pane puts its picture: the layout pass of the session window
// over its client size, and the picture rectangle inside a pane. Plain arithmetic on integers
// (divisions truncate), no window: the window layer moves its widgets to what these return.
#pragma once

#include <array>

#include "viewer/picture_convert.h"
#include "viewer/viewer_window.h"

namespace kv4r::viewer {

// The wanted size of a pane before its first picture, margins included.
inline constexpr int kWaitingPaneWidth_px = 107;
inline constexpr int kWaitingPaneHeight_px = 30;

struct Grid {
  int rows = 1;
  int columns = 1;
};

// 1 x 1 for none or one drawn pane and in one-pane mode, 1 x 2 for two, 2 x 2 for three or four.
[[nodiscard]] Grid gridFor(int drawn_count, bool single);

// What the layout pass knows of one pane.
struct PaneLayoutInput {
  bool enabled = false;
  bool drawn = false;
  PictureSize picture;  // after the size conversions; 0 x 0 without a picture
  double zoom = 1.0;
  bool stretch = false;
};

struct LayoutInput {
  int width = 0;  // the session window's client size
  int height = 0;
  int drawn_count = 0;
  bool single = false;
  int allowance_px = 4;  // A: the border allowance of the style
  int band_top_px = 0;
  int band_bottom_px = 0;
  int target_width = 0;  // 0 = none
  int target_height = 0;
  std::array<PaneLayoutInput, kPaneCount> panes;
};

// A pane's place in the session window; 0 x 0 at (0, 0) for a pane that takes no cell.
struct PaneGeometry {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const PaneGeometry&) const = default;
};

// The layout pass: the grid's cells in camera order, each enabled and drawn pane fitted into its
// cell without enlarging and centred there; the others at 0 x 0 without a cell.
[[nodiscard]] std::array<PaneGeometry, kPaneCount> layoutPanes(const LayoutInput& input);

// A pane's picture rectangle in pane coordinates, and what it was computed from.
struct PictureRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  bool operator==(const PictureRect&) const = default;
};

struct PictureRectState {
  PictureRect rect;
  // The inputs of the last computation.
  PictureSize picture;
  int area_width = -1;
  int area_height = -1;
  bool stretch = false;
  bool best_fit = false;
  double zoom = 0;
  bool size_changed = true;  // the pane was resized since
};

struct PanePlacement {
  int area_width = 0;  // client size less the bands and margins
  int area_height = 0;
  int inset_px = 1;
  int band_top_px = 0;
  bool stretch = false;
  bool best_fit = true;
  double zoom = 1.0;
};

// The picture area of a pane of `client_width` x `client_height`.
[[nodiscard]] PanePlacement placementFor(int client_width, int client_height, int margin_px,
                                         int inset_px, int band_top_px, int band_bottom_px);

// Computes the rectangle for a picture (its size before conversion) into `state`. 1 when it
// changed, 0 when nothing did (same inputs, no resize) or the picture has no size.
int updatePictureRect(PictureRectState& state, PictureSize picture, const PanePlacement& pane);

}  // namespace kv4r::viewer
