/*
 * Shows the current record of a clip or a single picture, scrolls it, zooms it and passes the
 * player's commands on to the clip. The player's hooks call showRecord and frameArrived with each
 * record. showRecord keeps the raw bytes and title under record_mutex_ and the decoded pixels and
 * size under draw_mutex_, then queues a repaint on the view's thread. paintEvent and printPage
 * turn the pixels upright through copyPicture, which applies the field correction once per record.
 * Snapshots and print captions use the stored raw record.
 */
#include "player/window/reelo_view.h"

#include <fcntl.h>
#include <unistd.h>

#include <QPainter>
#include <QScrollBar>
#include <QThread>
#include <algorithm>
#include <span>

#include "formats/frame_record.h"
#include "formats/pixel_rows.h"
#include "player/jpeg_decoder.h"
#include "player/player_commands.h"

namespace kv4r::player {

CReeloView::CReeloView(platform::MessageBoxes& boxes, QWidget* parent)
    : QAbstractScrollArea(parent), boxes_(boxes), pixels_(kPictureBufferBytes) {
  viewport()->setBackgroundRole(QPalette::Base);
  viewport()->setAutoFillBackground(true);
  // The player calls these hooks; statusArrived and tell allow for calls from a worker thread.
  hooks_.frame = [this](const std::uint8_t* record, int length, int position) {
    frameArrived(record, length, position);
  };
  hooks_.status = [this](int code, std::int64_t value) { return statusArrived(code, value); };
  hooks_.show_picture = [this](const std::uint8_t* record, int length) {
    const int shown = showRecord(record, length);
    // Scroll ranges are refreshed only when the record was decoded, because a failed decode keeps
    // the old size.
    if (shown == 1) updateScrollRanges();
    return shown;
  };
  // Drops the raw bytes and title only; the decoded picture stays on screen.
  hooks_.forget_record = [this] {
    std::lock_guard lock(record_mutex_);
    record_.clear();
    record_title_.clear();
  };
  hooks_.clip_opened = [this](ClipPlayer& player) { emit clipOpened(player.entry_count); };
}

CReeloView::~CReeloView() {
  blockSignals(true);  // whoever listens may be half gone
  closeInput();
}

void CReeloView::openPath(const std::string& path) {
  // Reset before opening, so no position from the previous input survives. inputChanged is emitted
  // whether or not the open succeeded.
  shown_position_ = -1;
  (void)HandleOpenRequest(input_, path, hooks_, boxes_);
  emit inputChanged();
}

void CReeloView::closeInput() {
  CloseInput(input_, hooks_);
  {
    std::lock_guard lock(draw_mutex_);
    // A zero size makes copyPicture fail, so the next paint draws nothing.
    width_ = height_ = 0;
  }
  title_.clear();
  shown_position_ = -1;
  viewport()->update();
  emit inputChanged();
}

bool CReeloView::showsSomething() const {
  return input_.clip != nullptr || input_.single_picture != 0;
}

// --- Records arriving ---

void CReeloView::frameArrived(const std::uint8_t* record, int length, int position) {
  if (length <= 0) return;  // a failed read: nothing new to show
  // The position is recorded and announced only for a record that decoded.
  if (showRecord(record, length) != 1) return;
  shown_position_ = position;
  emit positionShown(position);
}

int CReeloView::showRecord(const std::uint8_t* record, int length) {
  const std::span<const std::uint8_t> bytes(record, static_cast<std::size_t>(length));
  std::string title;
  // Only clip records get a title. A single picture, or a record whose title cannot be formatted,
  // gets an empty one.
  if (input_.single_picture == 0 && formats::FormatRecordTitle(bytes, &title) != 1) title.clear();
  {
    std::lock_guard lock(record_mutex_);
    // The bytes are stored before decoding, so an undecodable record still becomes the one that
    // snapshots and prints use, while the screen keeps the older picture.
    record_.assign(bytes.begin(), bytes.end());
    record_title_ = title;
  }
  {
    std::lock_guard lock(draw_mutex_);
    int width = 0;
    int height = 0;
    if (DecodeJpegToDib(record, length, pixels_.data(), kPictureBufferBytes, &width, &height) !=
        0) {
      return 0;  // the previous picture stays
    }
    width_ = width;
    height_ = height;
    // Marks the new pixels as not yet field-corrected; copyPicture does that once.
    corrected_ = false;
  }
  // Counts decoded pictures only; failed decodes return earlier.
  pictures_shown_.fetch_add(1);
  QMetaObject::invokeMethod(
      this,
      [this] {
        {
          std::lock_guard lock(record_mutex_);
          title_ = record_title_;
        }
        updateScrollRanges();
        viewport()->update();
      },
      Qt::QueuedConnection);
  return 1;
}

int CReeloView::statusArrived(int code, std::int64_t value) {
  // Codes from kStatusIndexStart up are indexing progress; all other codes become an error box
  // when they have a text. Every code is answered with 1.
  if (code >= kStatusIndexStart) {
    emit indexProgress(code, value);  // the window thread, which is opening the clip
    return 1;
  }
  if (const char* text = statusMessageText(code)) tell(text, platform::MessageIcon::Error);
  return 1;
}

void CReeloView::tell(const std::string& text, platform::MessageIcon icon) {
  if (QThread::currentThread() == thread()) {
    boxes_.show(text, icon);
    return;
  }
  // The worker must not wait for the window thread, which may be closing the clip.
  QMetaObject::invokeMethod(
      this, [this, text, icon] { boxes_.show(text, icon); }, Qt::QueuedConnection);
}

// --- Commands ---

void CReeloView::play() {
  (void)playForward(clip());
}
void CReeloView::back() {
  (void)playBackward(clip());
}
void CReeloView::pause() {
  (void)pausePlayback(clip());
}
void CReeloView::stop() {
  (void)stopPlayback(clip());
}
void CReeloView::nextFrame() {
  (void)player::nextFrame(clip());
}
void CReeloView::previousFrame() {
  (void)player::previousFrame(clip());
}
void CReeloView::firstFrame() {
  (void)seekTo(clip(), 0);
}
void CReeloView::lastFrame() {
  // Guarded because entry_count is read here. For 120 entries the last position is 119.
  if (clip() != nullptr) (void)seekTo(clip(), clip()->entry_count - 1);
}
void CReeloView::seek(int position) {
  (void)seekTo(clip(), position);
}
void CReeloView::setSpeed(double speed) {
  (void)player::setSpeed(clip(), speed);
}

void CReeloView::zoomIn() {
  // Each zoom change resizes the scroll ranges before repainting, so the bars fit the new
  // placement.
  zoom_index_ = player::zoomIn(zoom_index_);
  updateScrollRanges();
  viewport()->update();
}
void CReeloView::zoomOut() {
  zoom_index_ = player::zoomOut(zoom_index_);
  updateScrollRanges();
  viewport()->update();
}
void CReeloView::actualSize() {
  zoom_index_ = kActualSizeIndex;
  updateScrollRanges();
  viewport()->update();
}

std::vector<std::uint8_t> CReeloView::currentRecord() const {
  std::lock_guard lock(record_mutex_);
  // Returns a copy, so callers use the bytes after the lock is released.
  return record_;
}

int CReeloView::writeSnapshot(const std::string& path) {
  const std::vector<std::uint8_t> record = currentRecord();
  // Nothing stored gives 0 and writes no file.
  if (record.empty()) return 0;
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  bool written = fd >= 0;
  // Repeats writes until every byte is out; a write of 0 or less stops the loop and counts as
  // failure.
  for (std::size_t done = 0; written && done < record.size();) {
    const ssize_t n = ::write(fd, record.data() + done, record.size() - done);
    if (n <= 0) written = false;
    done += n > 0 ? static_cast<std::size_t>(n) : 0;
  }
  // A failed close also counts as a failed write.
  if (fd >= 0 && ::close(fd) != 0) written = false;
  if (!written) {
    boxes_.show("The file(" + path + ") couldn't be open", platform::MessageIcon::Warning);
    return -1;
  }
  return 1;
}

// --- Drawing ---

QSize CReeloView::pictureSize() const {
  std::lock_guard lock(draw_mutex_);
  int width = width_;
  int height = height_;
  if (!corrected_) (void)fieldCorrectedSize(&width, &height);  // as the next paint will
  return {width, height};
}

bool CReeloView::copyPicture(QImage& into) {
  std::lock_guard lock(draw_mutex_);
  // No picture, for example after closeInput, gives false.
  if (width_ <= 0 || height_ <= 0) return false;
  if (!corrected_) {
    (void)correctFieldPicture(pixels_.data(), &width_, &height_);
    corrected_ = true;
  }
  // The image is reallocated only when the size changes, so unchanged sizes reuse its memory.
  if (into.width() != width_ || into.height() != height_) {
    into = QImage(width_, height_, QImage::Format_RGB32);
  }
  formats::bottomUpBgrToXrgb(pixels_.data(), width_, height_, into.bits(),
                             static_cast<std::size_t>(into.bytesPerLine()));
  return true;
}

void CReeloView::updateScrollRanges() {
  const QSize picture = pictureSize();
  const Placement p = placePicture(picture.width(), picture.height(), zoom_index_,
                                   viewport()->width(), viewport()->height());
  horizontalScrollBar()->setPageStep(viewport()->width());
  verticalScrollBar()->setPageStep(viewport()->height());
  // The range is the part of the placed picture that the viewport cannot hold. For example, 1000
  // pixels placed in a 700-pixel viewport gives 0..300, and a picture that fits gives 0..0.
  horizontalScrollBar()->setRange(0, std::max(0, p.width - viewport()->width()));
  verticalScrollBar()->setRange(0, std::max(0, p.height - viewport()->height()));
}

void CReeloView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  updateScrollRanges();
}

void CReeloView::scrollContentsBy(int, int) {
  // Only a repaint is needed, since paintEvent subtracts the scroll bar values itself.
  viewport()->update();
}

void CReeloView::paintEvent(QPaintEvent*) {
  if (!showsSomething() || !copyPicture(upright_)) return;
  const Placement p = placePicture(upright_.width(), upright_.height(), zoom_index_,
                                   viewport()->width(), viewport()->height());
  last_placement_ = p;
  QPainter painter(viewport());
  painter.drawImage(QRect(p.left - horizontalScrollBar()->value(),
                          p.top - verticalScrollBar()->value(), p.width, p.height),
                    upright_);
}

void CReeloView::printPage(QPainter& painter, const QRect& page, const QFont& font,
                           const std::string& description) {
  // Prints nothing when no picture is decoded.
  if (!copyPicture(upright_)) return;
  const Placement p = placePicture(upright_.width(), upright_.height(), zoom_index_, page.width(),
                                   page.height(), true);
  const QRect target(page.left() + p.left, page.top() + p.top, p.width, p.height);
  painter.drawImage(target, upright_);
  // The caption lines need the raw record; without it only the picture is printed.
  const std::vector<std::uint8_t> record = currentRecord();
  if (record.empty()) return;
  painter.save();
  painter.setFont(font);
  painter.setPen(Qt::black);
  const int spacing = painter.fontMetrics().height() + 10;
  const std::array<std::string, 5> lines = printInfoLines(record, description);
  for (std::size_t k = 0; k < lines.size(); ++k) {
    if (lines[k].empty()) continue;
    painter.drawText(target.left(), target.top() - static_cast<int>(10 - k) * spacing,
                     QString::fromStdString(lines[k]));
  }
  painter.restore();
}

}  // namespace kv4r::player
