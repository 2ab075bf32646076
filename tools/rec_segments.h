// Segmented recording: each camera's recording is cut into files of a bounded length. The cut is
// made on the delivering thread just before a frame enters its pane: the frame whose capture time
// reaches the segment's boundary finishes the running files and starts the next ones, named from
// its own capture time, so that it is the first record of the new files and no frame is lost or
// written twice across the cut. Boundaries lie at multiples of the segment length on the server's
// clock (10 min: :00, :10, ...), so the first segment of a run is shorter and the cameras are cut
// together.
//
// The files are made by the pane's own recorders (viewer/pane_recorder.h): working files, locks
// and final names behave as for any recording. A segment whose recording stops early (a full
// disk) or cannot start is tried again after a pause with the camera's next frame.
//
// Threads: segmentBeforeFrame on the delivering thread; segmentEnded on the thread that finishes a
// recording (the delivering thread, or the one that stops the stream); the view functions on any
// thread. The record's per-camera fields are guarded by its mutex.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>

#include "viewer/pane_recorder.h"
#include "viewer/viewer_window.h"

namespace kv4r::tools {

using SteadyTime = std::chrono::steady_clock::time_point;

// How long a camera waits before it tries again to record after a start that failed or a
// recording that stopped early.
inline constexpr auto kSegmentRetryDelay = std::chrono::seconds(10);

// Where a camera's running segment stands on the server's clock and on ours.
struct SegmentClock {
  bool open = false;
  std::int64_t start_cs = 0;  // capture time of its first record, hundredths (stamp taken as UTC)
  std::int64_t end_cs = 0;    // its boundary
  SteadyTime started{};       // when its first record came
};

// The boundary of a segment that starts at `start_cs`: the next multiple of `length_s` after it.
[[nodiscard]] std::int64_t segmentBoundary(std::int64_t start_cs, std::int64_t length_s);

// Whether a record stamped `record_cs` that arrives at `now` starts the next segment: it reaches
// the boundary; or the server's clock went back by more than 2 s; or, against a clock that stands
// still, the segment has run twice its length on ours.
[[nodiscard]] bool segmentDue(const SegmentClock& clock, std::int64_t record_cs, SteadyTime now,
                              std::int64_t length_s);

// What a segmented run records. Set before the stream starts.
struct SegmentPlan {
  std::string vrx_pattern;  // segmentPattern(..., ".vrx"), or empty for no clips
  std::string avi_pattern;  // segmentPattern(..., ".avi"), or empty for no AVI files
  std::int64_t length_s = 0;
};

struct SegmentCamera {
  SegmentClock clock;
  std::string vrx_path;  // final names of the running segment's files
  std::string avi_path;
  SteadyTime retry_after{};
  bool failing = false;    // its last start failed or its last segment stopped early (said once)
  long long finished = 0;  // files finished with frames
  std::int64_t bytes_finished = 0;  // their sizes
};

struct SegmentRun {
  SegmentPlan plan;
  std::function<void(const std::string&)> log;  // one line for the log; any thread; set first

  mutable std::mutex mutex;
  std::array<SegmentCamera, viewer::kPaneCount> cameras;  // under mutex
  std::string last_error;                                 // under mutex
  long long failures = 0;  // recordings that stopped early or kept no final name; under mutex
};

// The camera's frame `record` is about to enter its pane, whose recorders are `recorders`: starts
// the camera's first segment, finishes the running one and starts the next when the record crosses
// its boundary, or starts a new one when its recordings ended (the stream was stopped and started
// again, a recording stopped early and the retry pause is over). Folders of new names are made.
// Records without a readable header change nothing. Delivering thread.
void segmentBeforeFrame(SegmentRun& run, viewer::PaneRecorders& recorders, int camera_index,
                        std::span<const std::uint8_t> record, SteadyTime now);

// A recording of the run ended (as the control's observer reports it): counts and logs it. A
// recording that stopped early makes its camera wait kSegmentRetryDelay before the next start.
void segmentEnded(SegmentRun& run, const viewer::RecordingEnd& end, SteadyTime now);

// A copy of camera `camera_index`'s state. Any thread.
[[nodiscard]] SegmentCamera segmentCamera(const SegmentRun& run, int camera_index);

// When the next cut is expected on our clock (the earliest boundary of the open segments); the
// time point's maximum when none is open. Any thread.
[[nodiscard]] SteadyTime nextSegmentCut(const SegmentRun& run);

}  // namespace kv4r::tools
