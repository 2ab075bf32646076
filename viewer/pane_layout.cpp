/*
 * Lays out the viewer's panes and the picture inside each. gridFor picks one, two or four cells
 * from how many panes are drawn. layoutPanes sizes each drawn pane to fit its picture, plus the
 * bands and allowance, inside its cell. placementFor derives a pane's picture area from its client
 * size. updatePictureRect places the picture in that area and recomputes only when an input
 * changed.
 */
#include "viewer/pane_layout.h"

#include <algorithm>

namespace kv4r::viewer {
namespace {

int scaled(int length, double zoom) {
  // Truncates toward zero: 352 at zoom 1.5 gives 528, 175 at 0.5 gives 87.
  return static_cast<int>(length * zoom);
}

// The pane's wanted picture size before the fit (steps 5 and 6 of the layout pass).
void wantedSize(const PaneLayoutInput& pane, const LayoutInput& in, int available_w,
                int available_h, int bands, int* w, int* h) {
  const int A = in.allowance_px;
  if (pane.stretch) {
    const int sw = scaled(pane.picture.width, pane.zoom);
    int sh = scaled(pane.picture.height, pane.zoom);
    // A scaled height of 112 is taken as 120 before the aspect comparison.
    if (sh == 112) sh = 120;
    // A zero side means no picture yet: that side takes the waiting pane's size less the allowance
    // or bands, and the other side takes the available space.
    if (sw == 0 || sh == 0) {
      *w = sw == 0 ? kWaitingPaneWidth_px - A : available_w;
      *h = sh == 0 ? kWaitingPaneHeight_px - bands : available_h;
    } else if (static_cast<long long>(sw) * available_h >
               static_cast<long long>(sh) * available_w) {
      *w = available_w;
      *h = static_cast<int>(static_cast<long long>(sh) * available_w / sw);
    } else {
      *h = available_h;
      *w = static_cast<int>(static_cast<long long>(sw) * available_h / sh);
    }
  } else {
    *w = pane.picture.width > 0 ? scaled(pane.picture.width, pane.zoom) : kWaitingPaneWidth_px - A;
    *h = pane.picture.height > 0 ? scaled(pane.picture.height, pane.zoom)
                                 : kWaitingPaneHeight_px - bands;
  }
  // Target sizes override the wanted size. A zero side is raised to one so the fit in layoutPanes
  // never divides by zero.
  if (in.target_width > 0) *w = in.target_width;
  if (in.target_height > 0) *h = in.target_height;
  if (*w == 0) *w = 1;
  if (*h == 0) *h = 1;
}

// One axis of the picture rectangle: offset and extent of `wanted` in `area`.
void placeAxis(int area, int wanted, bool stretch, bool best_fit, int* offset, int* extent) {
  // Without stretch, the picture is centred when it is smaller than the area. Otherwise it starts
  // at the edge, and only best fit clips its extent to the area.
  if (!stretch) {
    if (area > wanted) {
      *offset = (area - wanted) / 2;
      *extent = wanted;
    } else {
      *offset = 0;
      *extent = best_fit ? area : wanted;
    }
    return;
  }
  // With stretch the picture fills the area, unless best fit keeps a smaller picture at its own
  // size, centred.
  if (area > wanted && best_fit) {
    *offset = (area - wanted) / 2;
    *extent = wanted;
  } else {
    *offset = 0;
    *extent = area;
  }
}

}  // namespace

Grid gridFor(int drawn_count, bool single) {
  // One drawn pane or single view uses one cell, two panes sit side by side, and three or four use
  // a 2 x 2 grid.
  if (single || drawn_count <= 1) return {1, 1};
  if (drawn_count == 2) return {1, 2};
  return {2, 2};
}

std::array<PaneGeometry, kPaneCount> layoutPanes(const LayoutInput& in) {
  std::array<PaneGeometry, kPaneCount> out{};
  const Grid grid = gridFor(in.drawn_count, in.single);
  const int cell_w = in.width / grid.columns;
  const int cell_h = in.height / grid.rows;
  // All vertical overhead of a pane: both bands plus the allowance.
  const int bands = in.band_bottom_px + in.band_top_px + in.allowance_px;
  int column = 0;
  int row = 0;
  for (int i = 0; i < kPaneCount; ++i) {
    const PaneLayoutInput& pane = in.panes[i];
    // A pane that is skipped takes no cell; the next drawn pane takes its position.
    if (!pane.enabled || !pane.drawn) continue;
    const int available_w = cell_w - in.allowance_px;
    const int available_h = cell_h - bands;
    int w = 0;
    int h = 0;
    wantedSize(pane, in, available_w, available_h, bands, &w, &h);
    int fit_w = 0;
    int fit_h = 0;
    // Fits to the limiting axis keeping the aspect ratio; the min caps the picture at the
    // available space, so it is never enlarged here.
    if (static_cast<long long>(w) * available_h > static_cast<long long>(h) * available_w) {
      fit_w = std::min(w, available_w);
      fit_h = static_cast<int>(static_cast<long long>(fit_w) * h / w);
    } else {
      fit_h = std::min(h, available_h);
      fit_w = static_cast<int>(static_cast<long long>(fit_h) * w / h);
    }
    const int pane_w = fit_w + in.allowance_px;
    const int pane_h = fit_h + bands;
    // The pane is centred in its cell; a pane larger than its cell starts at the cell's corner.
    const int dx = cell_w > pane_w ? (cell_w - pane_w) / 2 : 0;
    const int dy = cell_h > pane_h ? (cell_h - pane_h) / 2 : 0;
    out[i] = {column * cell_w + dx, row * cell_h + dy, pane_w, pane_h};
    // Cells are filled row by row.
    if (++column == grid.columns) {
      column = 0;
      ++row;
    }
  }
  return out;
}

PanePlacement placementFor(int client_width, int client_height, int margin_px, int inset_px,
                           int band_top_px, int band_bottom_px) {
  PanePlacement p;
  p.area_width = client_width - margin_px;
  // Both bands and the margin come off the height; only the margin comes off the width.
  p.area_height = client_height - band_bottom_px - band_top_px - margin_px;
  p.inset_px = inset_px;
  p.band_top_px = band_top_px;
  return p;
}

int updatePictureRect(PictureRectState& state, PictureSize picture, const PanePlacement& pane) {
  // Without a picture there is nothing to place, and the stored state is kept.
  if (picture.width <= 0 || picture.height <= 0) return 0;
  picture = convertedPictureSize(picture);
  // Returns 0 with the stored rect untouched when nothing changed, including the converted picture
  // size; size_changed forces one recomputation.
  if (!state.size_changed && state.picture == picture && state.area_width == pane.area_width &&
      state.area_height == pane.area_height && state.stretch == pane.stretch &&
      state.best_fit == pane.best_fit && state.zoom == pane.zoom) {
    return 0;
  }
  state.picture = picture;
  state.area_width = pane.area_width;
  state.area_height = pane.area_height;
  state.stretch = pane.stretch;
  state.best_fit = pane.best_fit;
  state.zoom = pane.zoom;
  state.size_changed = false;
  int x = 0, width = 0, y = 0, height = 0;
  placeAxis(pane.area_width, scaled(picture.width, pane.zoom), pane.stretch, pane.best_fit, &x,
            &width);
  placeAxis(pane.area_height, scaled(picture.height, pane.zoom), pane.stretch, pane.best_fit, &y,
            &height);
  // The rect is left, top, right, bottom: the inset shifts both axes, and the top band shifts only
  // the y values.
  state.rect = {x + pane.inset_px, y + pane.inset_px + pane.band_top_px, pane.inset_px + x + width,
                pane.inset_px + pane.band_top_px + y + height};
  return 1;
}

}  // namespace kv4r::viewer
