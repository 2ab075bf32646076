// What a live view tells its host besides the user's messages and the dispatch interface: frames
// delivered and dropped, link events, recordings that ended and a refused key. Hosts that act on
// these (the headless recorder, the windows) implement the calls they need; the others do nothing.
//
// Every call comes on one of the stream session's threads or on the thread that stops the stream,
// never on the host's own thread unless it stops the stream: an implementation keeps its work
// short, takes no lock that the host holds while it stops the stream, and hands anything that
// touches a widget over to the window thread (a queued call). The observer is set before the
// stream starts and outlives it.
#pragma once

#include <string>

#include "viewer/pane_recorder.h"

namespace kv4r::viewer {

class ViewerObserver {
 public:
  virtual ~ViewerObserver() = default;

  // A frame of camera `camera_index` + 1 is about to be handed to its pane (which decodes, records
  // or drops it). Delivering thread.
  virtual void frameDelivered(int camera_index) { (void)camera_index; }

  // A frame of camera `camera_index` + 1 was dropped because its picture could not be used:
  // `code` is kDecodeErrDamaged (cut short or garbled), kDecodeErrJpeg or kDecodeErrTooLarge.
  // Delivering thread.
  virtual void frameDropped(int camera_index, int code) {
    (void)camera_index;
    (void)code;
  }

  // The stream link started (stream::kLinkStarted, 0) or failed (stream::kLinkFailure with
  // kLinkBroken, kLinkRefused or kLinkWrongModel); after a failure the session reconnects by
  // itself, except after a refused login, which stops the view. Receiving thread.
  virtual void linkEvent(int kind, int code) {
    (void)kind;
    (void)code;
  }

  // A recording ended: it was asked to stop, the stream stopped, or its file could take no more.
  // Delivering thread, or the thread that stops the stream.
  virtual void recordingEnded(const RecordingEnd& end) { (void)end; }

  // The frame key was refused: the view stops drawing and the user is told. Delivering thread.
  virtual void keyRefused() {}
};

}  // namespace kv4r::viewer
