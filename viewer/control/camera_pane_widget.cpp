/*
 * Paints one camera pane. pictureArrived schedules a repaint of the picture rectangle or of the
 * whole pane. paintEvent copies the pane's current picture into offscreen_ under the pane's lock,
 * then draws the frame, the band texts and the scaled picture with its on-screen items. rect_ is
 * refit from the client size and settings on each paint with a picture, and resizeEvent marks its
 * size as changed. Without a picture, a waiting or no-permission text is shown instead.
 */
#include "viewer/control/camera_pane_widget.h"

#include <QPaintEvent>
#include <QPainter>

#include "viewer/control/pane_painter.h"
#include "viewer/osd_layout.h"

namespace kv4r::viewer {

CameraPaneWidget::CameraPaneWidget(CameraPane& pane, PaneDecoding& decoding,
                                   const PaneSettings& settings, QWidget* parent)
    : QWidget(parent), pane_(pane), decoding_(decoding), settings_(settings) {
  setAutoFillBackground(true);
}

int CameraPaneWidget::borderWidth() const {
  return settings_.window_border ? 1 : 0;
}

QSize CameraPaneWidget::clientSize() const {
  return size() - QSize(2 * borderWidth(), 2 * borderWidth());
}

PanePlacement CameraPaneWidget::placement() const {
  const QSize client = clientSize();
  PanePlacement p =
      placementFor(client.width(), client.height(), settings_.margin_px, settings_.inset_px,
                   settings_.band_top_px, settings_.band_bottom_px);
  p.stretch = settings_.stretch;
  p.best_fit = settings_.best_fit;
  p.zoom = settings_.zoom;
  return p;
}

void CameraPaneWidget::pictureArrived(bool whole) {
  if (!isVisible() || width() == 0 || height() == 0) {
    // A null callback takes the picture without copying it.
    paintPicture(pane_, decoding_, nullptr);
    return;
  }
  if (whole) {
    update();
    return;
  }
  const PictureRect& r = rect_.rect;
  // rect_ is in client coordinates, so it is shifted by the frame: with a border, rect
  // (10,5)-(110,80) becomes a 100x75 update at (11,6).
  update(QRect(r.left, r.top, r.right - r.left, r.bottom - r.top)
             .translated(borderWidth(), borderWidth()));
}

void CameraPaneWidget::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  rect_.size_changed = true;
  update();
}

void CameraPaneWidget::paintEvent(QPaintEvent*) {
  ++paints_;
  bool have_picture = false;
  std::string time_text;
  // The lock is held only for the copy; the items and the scaling work on the copy.
  paintPicture(pane_, decoding_, [&](const stream::PictureBuffer* current) {
    if (current == nullptr) return;
    offscreenCopy(*current, offscreen_);
    time_text = osdTimeText(*current);
    have_picture = true;
  });
  QPainter painter(this);
  // The border is the pane's frame; everything else is drawn in the client area inside it.
  if (borderWidth() > 0) {
    const int w = width();
    const int h = height();
    for (const QRect& edge :
         {QRect(0, 0, w, 1), QRect(0, h - 1, w, 1), QRect(0, 0, 1, h), QRect(w - 1, 0, 1, h)}) {
      painter.fillRect(edge, Qt::black);
    }
    painter.translate(borderWidth(), borderWidth());
  }
  const QSize client = clientSize();
  if (!have_picture) {
    const char* text = pane_.allowed.load() ? kWaitText : kNoPermissionText;
    painter.setPen(Qt::black);
    // The text's top sits 5 pixels inside the client area; its baseline is one ascent lower.
    painter.drawText(5, 5 + painter.fontMetrics().ascent(), QString::fromLatin1(text));
    return;
  }
  ++pictures_painted_;
  QImage& picture = offscreen_;
  const PictureSize size{picture.width(), picture.height()};
  (void)updatePictureRect(rect_, size, placement());
  const bool recording = recordingMarkShown(decoding_.recorders);
  const std::string fps_text = frameRateText(decoding_.stats);
  drawBandTexts(
      painter, texts_,
      bandTexts(settings_, client.width(), client.height(), recording, time_text, fps_text));
  // Items are drawn into the copy before scaling, so they scale with the picture, while band texts
  // stay in client pixels.
  drawOsdItems(picture, texts_, osdItems(settings_, size, recording, time_text, fps_text));
  const PictureRect& r = rect_.rect;
  painter.drawImage(QRect(r.left, r.top, r.right - r.left, r.bottom - r.top), picture);
}

}  // namespace kv4r::viewer
