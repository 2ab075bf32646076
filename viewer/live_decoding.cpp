/*
 * Runs the live view's per-frame path and the painter's side of it. frameEntry, installed by
 * attachDecoding as each pane's on_frame hook, checks the receive buffer, parses and unlocks the
 * record, and decodes it into a picture block. It then offers the record to a snapshot and the
 * recorders and swaps the picture into the pane. Each pane's picture_lock is shared between
 * showPicture on the delivering thread and paintPicture and currentPictureSize on the window
 * thread, together with repaint_pending, which allows one swap per paint. A process-wide timing
 * log, switched by openPictureTimingLog, records swap and paint times under timing_mutex.
 */
#include "viewer/live_decoding.h"

#include <chrono>
#include <cstdio>

#include "formats/frame_record.h"
#include "platform/trace.h"
#include "stream/sbpool.h"
#include "viewer/decode_codes.h"

namespace kv4r::viewer {
namespace {

bool linuxServer(const ViewerWindow& window) {
  return window.info.os_type == "LINUX";
}

// A key that does not match: every pane hidden, the message shown once (later frames are given
// back by the stream owner while the flag is set).
void refuseKey(ViewerWindow& window) {
  // The flag is set before the panes are hidden, so frameEntry drops any coded frame arriving
  // meanwhile without unlocking it again.
  window.key_refused.store(true);
  for (CameraPane& pane : window.panes) pane.draw.store(false);
  if (window.boxes != nullptr) window.boxes->show(kWrongKeyText, platform::MessageIcon::Warning);
  if (window.observer != nullptr) window.observer->keyRefused();
}

// The picture timing log; null while it is off. Its lines are written under timing_mutex.
std::atomic<std::FILE*> timing_file{nullptr};
std::mutex timing_mutex;

std::int64_t monotonicNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The record's time stamp bytes as the picture carries them.
std::array<std::uint8_t, 8> stampBytes(const stream::PictureBuffer& p) {
  // The year goes in as two bytes, high byte first: 2004 (0x07D4) gives 0x07 then 0xD4. Every
  // other field is one byte.
  return {static_cast<std::uint8_t>(p.year >> 8),
          static_cast<std::uint8_t>(p.year),
          p.month,
          p.day,
          p.hour,
          p.minute,
          p.second,
          p.hundredths};
}

void logPictureSwap(int camera_index, const std::array<std::uint8_t, 8>& stamp) {
  const std::int64_t now_ns = monotonicNs();
  char line[64];
  std::snprintf(line, sizeof line, "swap %d %02x%02x%02x%02x%02x%02x%02x%02x %lld\n",
                camera_index + 1, stamp[0], stamp[1], stamp[2], stamp[3], stamp[4], stamp[5],
                stamp[6], stamp[7], static_cast<long long>(now_ns));
  // The line is formatted before the lock is taken, so the lock covers only the write. The file is
  // loaded again under the lock because openPictureTimingLog may have swapped and closed it.
  std::lock_guard lock(timing_mutex);
  if (std::FILE* file = timing_file.load()) std::fputs(line, file);
}

void logPicturePaint(int camera_index) {
  const std::int64_t now_ns = monotonicNs();
  std::lock_guard lock(timing_mutex);
  if (std::FILE* file = timing_file.load()) {
    std::fprintf(file, "paint %d %lld\n", camera_index + 1, static_cast<long long>(now_ns));
  }
}

// Gives the receive buffer back, counts the drop and returns code, so each failure exit of
// frameEntry is a single return.
int drop(LiveDecoding& decoding, void* buffer, int code) {
  stream::poolPut(buffer);
  decoding.dropped.fetch_add(1);
  return code;
}

// Swaps the new picture in and asks for a repaint (steps 7 and 8 of the frame entry).
void showPicture(ViewerWindow& window, LiveDecoding& decoding, CameraPane& pane,
                 stream::PictureBuffer* picture) {
  PaneDecoding& pd = decoding.panes[pane.index];
  // Without a request_repaint callback there is no painter: repaint_pending is never set, and
  // every picture is swapped in.
  const bool painter = static_cast<bool>(decoding.request_repaint);
  const bool timing = timing_file.load(std::memory_order_relaxed) != nullptr;
  // The stamp is copied while this thread still owns the picture, before the lock and before the
  // picture can go back to the pool.
  const std::array<std::uint8_t, 8> stamp =
      timing ? stampBytes(*picture) : std::array<std::uint8_t, 8>{};
  bool whole = false;
  {
    std::lock_guard lock(pd.picture_lock);
    // A repaint is still pending, so the new picture is discarded and the shown one stays; there
    // is at most one swap between two paints, and frameEntry still counts the frame as decoded.
    if (painter && pd.repaint_pending) {
      stream::poolPut(picture);
      return;
    }
    const PictureSize old_size =
        pane.picture != nullptr ? convertedPictureSize({static_cast<int>(pane.picture->width),
                                                        static_cast<int>(pane.picture->height)})
                                : PictureSize{};
    if (pane.picture != nullptr) stream::poolPut(pane.picture);
    pane.picture = picture;
    const PictureSize new_size =
        convertedPictureSize({static_cast<int>(picture->width), static_cast<int>(picture->height)});
    // True when the converted size differs, including the first picture, where old_size is the
    // default size; the painter then erases the whole pane.
    whole = !(old_size == new_size);
    if (painter) pd.repaint_pending = true;
  }
  if (timing) logPictureSwap(pane.index, stamp);
  // The repaint and layout requests are made after the lock is released, so paintPicture can take
  // the lock without waiting on these callbacks.
  if (painter) decoding.request_repaint(pane.index, whole);
  if (pane.relayout_on_next_picture) {
    pane.relayout_on_next_picture = false;
    if (window.request_layout) window.request_layout();
  }
}

}  // namespace

void attachDecoding(ViewerWindow& window, LiveDecoding& decoding) {
  for (CameraPane& pane : window.panes) {
    // The hook captures window and decoding by reference, which is why decoding must outlive the
    // stream; it discards frameEntry's code.
    pane.on_frame = [&window, &decoding](CameraPane& p, void* buffer, int length) {
      (void)frameEntry(window, decoding, p, buffer, length);
    };
    PaneRecorders& recorders = decoding.panes[pane.index].recorders;
    recorders.camera_index = pane.index;
    recorders.on_end = [&window](const RecordingEnd& end) {
      if (window.observer != nullptr) window.observer->recordingEnded(end);
    };
  }
}

int frameEntry(ViewerWindow& window, LiveDecoding& decoding, CameraPane& pane, void* buffer,
               int length) {
  if (buffer == nullptr) return kDecodeErrDropped;
  // A length above one receive block cannot come from the receive pool; such a frame is dropped
  // unread, as is one for a disabled pane or an out-of-range index.
  if (!pane.enabled.load() || pane.index < 0 || pane.index >= kPaneCount || length <= 0 ||
      length > stream::kReceiveBlockBytes) {
    return drop(decoding, buffer, kDecodeErrDropped);
  }
  PaneDecoding& pd = decoding.panes[pane.index];
  std::span<std::uint8_t> record(static_cast<std::uint8_t*>(buffer),
                                 static_cast<std::size_t>(length));

  // Coded frames. While a key is refused, protected frames are not even looked at.
  formats::FrameHeader header;
  if (formats::parseFrameHeader(record, &header) != 1) {
    return drop(decoding, buffer, kDecodeErrRecord);
  }
  const int mode = header.coding_flags & formats::kCodingModeMask;
  // Modes 2 and up are coded frames. Once the key is refused they are dropped before unlockFrame,
  // so the wrong-key message is not raised again.
  if (mode >= 2 && window.key_refused.load()) {
    return drop(decoding, buffer, kDecodeErrKeyRefused);
  }
  const int unlocked = unlockFrame(record, linuxServer(window), decoding.key);
  if (unlocked == kDecodeErrKeyRefused) refuseKey(window);
  // Every other unlock failure is dropped without touching the key-refused flag.
  if (unlocked != 1) return drop(decoding, buffer, unlocked);

  (void)countFrame(pd.stats, steadyNowNs());

  // The frame has already been counted in the statistics, so an empty picture pool drops a frame
  // the rate has seen.
  stream::PictureBuffer* picture = stream::takePictureBlock(window.pools.picture);
  if (picture == nullptr) return drop(decoding, buffer, kDecodeErrDropped);
  const int decoded = decodeFrame(pd.decoder, record, picture);
  if (decoded != 1) {
    stream::poolPut(picture);
    // A decoder that could not be created fails every frame with kDecodeErrDecoder; those frames
    // are neither counted as unusable nor reported to the observer.
    if (decoded != kDecodeErrDecoder) {
      pd.frames_unusable.fetch_add(1);
      if (window.observer != nullptr) window.observer->frameDropped(pane.index, decoded);
    }
    return drop(decoding, buffer, decoded);
  }
  (void)offerToGrab(pd.grab, record);
  (void)feedRecorders(pd.recorders, record);
  // The receive buffer goes back only after the grab and the recorders have seen the record,
  // because record points into it.
  stream::poolPut(buffer);
  showPicture(window, decoding, pane, picture);
  pd.frames_decoded.fetch_add(1);
  decoding.decoded.fetch_add(1);
  return 1;
}

void paintPicture(CameraPane& pane, PaneDecoding& decoding,
                  const std::function<void(const stream::PictureBuffer*)>& draw) {
  bool painted = false;
  {
    std::lock_guard lock(decoding.picture_lock);
    // Conversion and drawing both happen under the lock, so the delivering thread cannot swap or
    // free the picture while draw uses it.
    if (pane.picture != nullptr) (void)convertPicture(pane.picture);
    if (draw) draw(pane.picture);
    // Cleared even with no picture or no draw, so the next decoded picture is swapped in rather
    // than discarded.
    decoding.repaint_pending = false;
    painted = draw && pane.picture != nullptr;
  }
  if (painted && timing_file.load(std::memory_order_relaxed) != nullptr) {
    logPicturePaint(pane.index);
  }
}

PictureSize currentPictureSize(CameraPane& pane, PaneDecoding& decoding) {
  std::lock_guard lock(decoding.picture_lock);
  if (pane.picture == nullptr) return {};
  return convertedPictureSize(
      {static_cast<int>(pane.picture->width), static_cast<int>(pane.picture->height)});
}

void interruptGrabs(LiveDecoding& decoding) {
  for (PaneDecoding& pd : decoding.panes) interruptGrab(pd.grab);
}

bool openPictureTimingLog(const std::string& path) {
  // An empty path means close: file stays null, and the exchange below closes the old log.
  std::FILE* file = path.empty() ? nullptr : std::fopen(path.c_str(), "a");
  if (file == nullptr && !path.empty()) return false;
  // Line buffered: each line reaches the file at once.
  if (file != nullptr) std::setvbuf(file, nullptr, _IOLBF, 0);
  std::lock_guard lock(timing_mutex);
  // The exchange and close happen under timing_mutex, so no writer is in the middle of a line on
  // the old file when it is closed.
  if (std::FILE* old = timing_file.exchange(file)) std::fclose(old);
  return true;
}

int finishAllRecordings(LiveDecoding& decoding) {
  int finished = 0;
  // Sums the count of files each pane's recorders finished.
  for (PaneDecoding& pd : decoding.panes) finished += finishRecorders(pd.recorders);
  return finished;
}

}  // namespace kv4r::viewer
