// What the on-screen display draws and where: the four items laid into the picture at its own
// resolution (Time, Rec, Txt, Fps, in that order) and the texts of the 12-pixel bands above and
// below it. Plain arithmetic and text, no window: the painter draws what these return.
#pragma once

#include <string>
#include <vector>

#include "stream/frame_pools.h"
#include "viewer/pane_settings.h"
#include "viewer/picture_convert.h"

namespace kv4r::viewer {

inline constexpr std::size_t kOsdTextChars = 63;  // a 64-character buffer with its end
inline constexpr std::size_t kOsdFaceChars = 31;  // a face name as a font takes it
inline constexpr int kOsdFontWeight = 900;        // every item is drawn this heavy
inline constexpr int kBandTextY_px = 13;          // bottom band texts sit this far above the edge
inline constexpr int kBandFontPixels = 11;  // an 8-point font on a 96-dpi screen
inline constexpr const char* kBandClearText = "                 ";  // 17 blanks before the rate

// "2004-06-01 09:05:07.450": the picture's capture time as the server stamped it, hundredths
// times ten.
[[nodiscard]] std::string osdTimeText(const stream::PictureBuffer& picture);

// One item as it is drawn into the picture: text, face, size, colours and top-left corner in
// picture pixels.
struct OsdDraw {
  std::string text;  // at most kOsdTextChars
  std::string face;  // at most kOsdFaceChars
  int font_size = 0;
  int x = 0;
  int y = 0;
  std::int32_t font_color = 0;
  std::int32_t bg_color = -1;  // negative: no box
};

// The scaled size and position of an item for a picture of `picture` (after conversion): halved
// for 176-wide and doubled for 704-wide pictures with relative scaling, negative positions
// counted from the right or bottom edge.
[[nodiscard]] OsdDraw placeOsdItem(const PaneSettings::Item& item, bool relative,
                                   PictureSize picture, std::string text);

// The items to draw into a picture, in drawing order: Time, Rec (only while `recording`), Txt and
// Fps, each when it is on.
[[nodiscard]] std::vector<OsdDraw> osdItems(const PaneSettings& pane, PictureSize picture,
                                            bool recording, const std::string& time_text,
                                            const std::string& fps_text);

// One band text in pane coordinates; `clear` texts are drawn white on white.
struct BandDraw {
  std::string text;
  int x = 0;
  int y = 0;
  bool clear = false;
};

// The band texts of a pane of `client_width` x `client_height`: time and "REC "/"LIVE" in the top
// band, free text and frame rate (after its clearing blanks) in the bottom band, each by its band
// flag and only when its band is there.
[[nodiscard]] std::vector<BandDraw> bandTexts(const PaneSettings& pane, int client_width,
                                              int client_height, bool recording,
                                              const std::string& time_text,
                                              const std::string& fps_text);

}  // namespace kv4r::viewer
