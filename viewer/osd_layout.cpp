/*
 * Computes, without drawing, the on-screen texts of a pane. osdTimeText formats a picture's
 * capture time, and placeOsdItem scales and anchors one item for the picture's size. osdItems
 * collects the items that are on in drawing order, and bandTexts positions the texts of the bands
 * above and below the picture in pane coordinates. Texts and face names are cut to fixed lengths
 * as they are placed.
 */
#include "viewer/osd_layout.h"

#include <cstdio>

namespace kv4r::viewer {
namespace {

std::string cut(std::string text, std::size_t chars) {
  if (text.size() > chars) text.resize(chars);
  return text;
}

// A computed x of 0 or 1 would touch the pane's border.
int awayFromBorder(int x) {
  return x == 0 || x == 1 ? 2 : x;
}

}  // namespace

std::string osdTimeText(const stream::PictureBuffer& p) {
  char text[64];
  // Hundredths are multiplied by ten to print as three digits: 45 hundredths prints .450.
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", p.year, p.month, p.day,
                p.hour, p.minute, p.second, p.hundredths * 10);
  return text;
}

OsdDraw placeOsdItem(const PaneSettings::Item& item, bool relative, PictureSize picture,
                     std::string text) {
  OsdDraw d;
  d.text = cut(std::move(text), kOsdTextChars);
  d.face = cut(item.font_type, kOsdFaceChars);
  d.font_size = item.font_size;
  d.x = item.pos_x;
  d.y = item.pos_y;
  // Only the width decides: a 176-wide picture halves size and position, a 704-wide one doubles
  // them, and any other width keeps them.
  if (relative && picture.width == 176) {
    d.font_size >>= 1;  // arithmetic shift: -25 becomes -13
    d.x >>= 1;
    d.y >>= 1;
  } else if (relative && picture.width == 704) {
    d.font_size *= 2;
    d.x *= 2;
    d.y *= 2;
  }
  // Negative positions count back from the far edge after scaling: x -40 on a 352-wide picture
  // gives 312.
  if (d.x < 0) d.x += picture.width;
  if (d.y < 0) d.y += picture.height;
  d.font_color = item.font_color;
  d.bg_color = item.bg_color;
  return d;
}

std::vector<OsdDraw> osdItems(const PaneSettings& pane, PictureSize picture, bool recording,
                              const std::string& time_text, const std::string& fps_text) {
  std::vector<OsdDraw> items;
  const bool relative = pane.relative_osd;
  if (pane.time.on) items.push_back(placeOsdItem(pane.time, relative, picture, time_text));
  // Rec is added only while recording, even when the item is on.
  if (pane.rec.on && recording) {
    items.push_back(placeOsdItem(pane.rec, relative, picture, pane.rec.text));
  }
  if (pane.txt.on) items.push_back(placeOsdItem(pane.txt, relative, picture, pane.txt.text));
  if (pane.fps.on) items.push_back(placeOsdItem(pane.fps, relative, picture, fps_text));
  return items;
}

std::vector<BandDraw> bandTexts(const PaneSettings& pane, int client_width, int client_height,
                                bool recording, const std::string& time_text,
                                const std::string& fps_text) {
  std::vector<BandDraw> texts;
  if (pane.band_top_px >= 1) {
    // Cut to 23 characters, the length of osdTimeText's output such as "2004-06-01 09:05:07.450".
    if (pane.border_time) texts.push_back({cut(time_text, 23), 1, 0, false});
    if (pane.border_rec) {
      // "REC " only while recording with the Rec item on, otherwise "LIVE"; placed 24 pixels left
      // of the right edge.
      texts.push_back({recording && pane.rec.on ? "REC " : "LIVE",
                       awayFromBorder(client_width - 24), 0, false});
    }
  }
  if (pane.band_bottom_px >= 1) {
    const int y = client_height - kBandTextY_px;
    if (pane.border_txt) texts.push_back({cut(pane.txt.text, kOsdTextChars), 1, y, false});
    if (pane.border_fps) {
      const std::string rate = cut(fps_text, kOsdTextChars);
      // About 5 pixels per character: a 10-character rate in a 360-wide pane starts at 310, and
      // its blanks start at 260.
      const int x = awayFromBorder(client_width - 5 * static_cast<int>(rate.size()));
      // The blanks are drawn white on white over the band left of the rate.
      texts.push_back({kBandClearText, x - 50, y, true});
      texts.push_back({rate, x, y, false});
    }
  }
  return texts;
}

}  // namespace kv4r::viewer
