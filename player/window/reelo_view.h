// CReeloView: the player's view. Owns what is open (a clip with its worker, or one picture), draws
// the current picture scaled by the zoom factor and centred where it is smaller than the view, and
// carries out the playback, zoom, snapshot and printing commands.
//
// Coordinates: picture pixels (the decoded picture after the field correction), the zoomed
// picture (Placement: picture times the zoom factor, placed in the view's area) and the viewport
// (the zoomed picture shifted by the scroll bars' values).
//
// Threads: window thread, except the frame and status handlers, which the clip's worker calls.
// The pixel buffer, the picture size and the stamp are guarded by the drawing lock; the current
// record by its own lock. The worker never waits for the window thread.
#pragma once

#include <QAbstractScrollArea>
#include <QImage>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/message_boxes.h"
#include "player/open_request.h"
#include "player/view_geometry.h"

namespace kv4r::player {

class CReeloView : public QAbstractScrollArea {
  Q_OBJECT
 public:
  explicit CReeloView(platform::MessageBoxes& boxes, QWidget* parent = nullptr);
  ~CReeloView() override;

  // The open request: closes what is open, then opens `path` as a clip or a picture; failures are
  // told through the message boxes. Blocks while a clip is indexed (indexProgress tells how far).
  void openPath(const std::string& path);
  void closeInput();

  [[nodiscard]] ClipPlayer* clip() const { return input_.clip.get(); }
  [[nodiscard]] bool singlePicture() const { return input_.single_picture != 0; }
  [[nodiscard]] bool showsSomething() const;

  // Playback commands on the open clip; nothing without one.
  void play();
  void back();
  void pause();
  void stop();
  void nextFrame();
  void previousFrame();
  void firstFrame();
  void lastFrame();
  void seek(int position);
  void setSpeed(double speed);

  void zoomIn();
  void zoomOut();
  void actualSize();
  [[nodiscard]] int zoomIndex() const { return zoom_index_; }

  // The record last shown, whole (a complete JPEG file); empty before the first.
  [[nodiscard]] std::vector<std::uint8_t> currentRecord() const;
  // Writes the current record to `path`. 1 written, 0 nothing shown yet, -1 when the file cannot
  // be made ("The file(%s) couldn't be open" shown).
  int writeSnapshot(const std::string& path);

  // Draws the current picture at kPrintScale times its view size centred on `page`, with the
  // record's lines above it in `font`. The page's painter and rectangle are in device units.
  void printPage(QPainter& painter, const QRect& page, const QFont& font,
                 const std::string& description);

  // The picture as drawn at actual size (after the field correction), 0 x 0 before the first.
  [[nodiscard]] QSize pictureSize() const;
  [[nodiscard]] Placement lastPlacement() const { return last_placement_; }
  [[nodiscard]] int shownPosition() const { return shown_position_.load(); }
  [[nodiscard]] long long picturesShown() const { return pictures_shown_.load(); }
  [[nodiscard]] const std::string& titleText() const { return title_; }

 signals:
  void clipOpened(int entry_count);
  void positionShown(int position);            // a record of the clip was shown
  void indexProgress(int code, qint64 value);  // codes 5, 6 and 7 while a clip is indexed
  void inputChanged();                         // an open or a close

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  // Worker thread (and the window thread for a single picture).
  void frameArrived(const std::uint8_t* record, int length, int position);
  int showRecord(const std::uint8_t* record, int length);
  int statusArrived(int code, std::int64_t value);
  void tell(const std::string& text, platform::MessageIcon icon);

  // Window thread.
  void updateScrollRanges();
  [[nodiscard]] bool copyPicture(QImage& into);  // under the drawing lock; false without one

  platform::MessageBoxes& boxes_;
  PlayerInput input_;
  OpenRequestHooks hooks_;
  int zoom_index_ = kActualSizeIndex;
  Placement last_placement_;
  std::string title_;  // window thread's copy of the shown record's title
  QImage upright_;     // the picture as drawn, reused between paints

  mutable std::mutex draw_mutex_;  // the drawing lock
  std::vector<std::uint8_t> pixels_;
  int width_ = 0;
  int height_ = 0;
  bool corrected_ = false;  // the field correction was applied to this picture

  mutable std::mutex record_mutex_;
  std::vector<std::uint8_t> record_;
  std::string record_title_;

  std::atomic<int> shown_position_{-1};
  std::atomic<long long> pictures_shown_{0};
};

}  // namespace kv4r::player
