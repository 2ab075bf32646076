// One camera pane on screen: paints the pane's current picture into its picture rectangle with
// the on-screen items drawn into the picture first, the bands around it, or a waiting text while
// there is no picture. Reads the picture under the pane's picture lock only for the copy.
//
// Threads: window thread only. The delivering thread reaches it through a queued pictureArrived.
#pragma once

#include <QWidget>

#include "viewer/control/pane_painter.h"
#include "viewer/live_decoding.h"
#include "viewer/pane_layout.h"
#include "viewer/pane_settings.h"

namespace kv4r::viewer {

class CameraPaneWidget : public QWidget {
 public:
  CameraPaneWidget(CameraPane& pane, PaneDecoding& decoding, const PaneSettings& settings,
                   QWidget* parent);

  // A new picture was swapped in: repaints its rectangle, or the whole pane when `whole`. A pane
  // that is not on screen only takes the picture, so that the next one is not held back.
  void pictureArrived(bool whole);

  [[nodiscard]] const PictureRectState& pictureRect() const { return rect_; }
  [[nodiscard]] int paints() const { return paints_; }
  [[nodiscard]] long long picturesPainted() const { return pictures_painted_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  [[nodiscard]] int borderWidth() const;   // the one-pixel frame of bordered styles, or 0
  [[nodiscard]] QSize clientSize() const;  // inside the frame
  [[nodiscard]] PanePlacement placement() const;

  CameraPane& pane_;
  PaneDecoding& decoding_;
  const PaneSettings& settings_;
  PictureRectState rect_;
  TextCache texts_;
  QImage offscreen_;  // the off-screen copy of the last picture painted
  int paints_ = 0;
  long long pictures_painted_ = 0;
};

}  // namespace kv4r::viewer
