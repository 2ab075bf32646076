// The on-screen display and layout settings of one pane, the part of the control's properties
// that each pane keeps its own copy of. No Qt: the property table says how each property sets
// them, and the window layer reads them.
#pragma once

#include <cstdint>
#include <string>

namespace kv4r::viewer {

// The on-screen display and layout settings of one pane, as copied from the properties. The
// layout and painting read them on the window thread.
struct PaneSettings {
  double zoom = 1.0;
  bool stretch = false;
  bool best_fit = true;
  int band_top_px = 0;
  int band_bottom_px = 0;
  int inset_px = 1;
  int margin_px = 2;
  bool window_border = true;
  bool relative_osd = true;
  bool border_time = true, border_txt = true, border_fps = true, border_rec = true;
  struct Item {
    bool on = false;
    std::string text;  // rec mark and free text only
    std::int32_t font_color = 0;
    std::int32_t bg_color = -1;
    std::string font_type = "Arial";
    int font_size = 18;
    int pos_x = 5;
    int pos_y = 5;
  };
  Item rec, txt, fps, time;
};

}  // namespace kv4r::viewer
