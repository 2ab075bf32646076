// The container's recording commands: start and stop of an AVI or a clip recording of camera 1
// with the ten-minute automatic stop, the free-space warning at a stop, the snapshot and the choice
// of the storage folder. Everything reaches the hosted live view through HostedRecorder and the
// user through RecordingEnv, so the rules run without a window and with any time scale.
//
// Threads: the container's window thread. A time-out fires on the timer's thread and hands its
// stop requests to the window thread (RecordingEnv::to_window), so the hosted control and the
// flags are only ever touched there.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "container/container_config.h"
#include "platform/message_boxes.h"
#include "platform/multimedia_timer.h"

namespace kv4r::container {

inline constexpr int kRecordTimeout_ms = 600000;
inline constexpr int kTimerResolution_ms = 1000;
inline constexpr std::int64_t kDiskWarningBytes = 49970000;
inline constexpr const char* kRecordStateText = "Record State";
inline constexpr const char* kStartFailedText = "Recording Start Failed";
inline constexpr const char* kDiskFullText =
    "Disk almost full. \n\nPlease change disk for recording";

// The hosted live view's recording members, called by DISPID on the window thread.
struct HostedRecorder {
  // RecMovieAvi (avi) or RecMovieVrx with camera 1 and `path`; an empty path asks for the stop.
  std::function<int(bool avi, const std::string& path)> rec_movie;
  // SaveJpg with camera 1; waits for the camera's next picture.
  std::function<void(const std::string& path)> save_jpg;
};

struct RecordingEnv {
  platform::MessageBoxes* boxes = nullptr;
  // The save dialog of a start, opened in the proposal's folder with its name: the confirmed
  // path, or nothing when cancelled.
  std::function<std::optional<std::string>(bool avi, const std::string& proposal)> ask_path;
  // The folder picker of SetPath, starting at the storage folder: the chosen folder ending with
  // "/", or nothing when cancelled.
  std::function<std::optional<std::string>(const std::string& folder)> pick_folder;
  // The free bytes of the volume that holds the folder; 0 when that cannot be learnt.
  std::function<std::int64_t(const std::string& folder)> free_bytes;
  std::function<std::int64_t()> now_s;  // seconds since 1970, for the file names
  platform::MultimediaTimer* timer = nullptr;
  int timeout_ms = kRecordTimeout_ms;  // tests shorten it
  // Runs `work` later on the window thread.
  std::function<void(std::function<void()>)> to_window;
};

// Window thread only.
struct RecordingState {
  bool avi_rec = false;
  bool vrx_rec = false;
  int timer_id = -1;    // the slot: the time-out armed last; 0 after a stop
  std::set<int> armed;  // every time-out that has neither fired nor been killed
};

// AviRecStart (avi) or VrxRecStart. 0, or a ConfigCode when the configuration file could not be
// written (the start then went no further).
int recordStart(RecordingState& state, ContainerConfig& config, const RecordingEnv& env,
                const HostedRecorder& hosted, bool avi);

// AviRecStop or VrxRecStop with the free-space test. 0.
int recordStop(RecordingState& state, const ContainerConfig& config, const RecordingEnv& env,
               const HostedRecorder& hosted, bool avi);

// Snap: a JPEG snapshot named after the time, into the storage folder; no dialog, no message.
void snap(const ContainerConfig& config, const RecordingEnv& env, const HostedRecorder& hosted);

// SetPath: the folder picker, then the storage folder written to the configuration file (also
// after a cancel). 1, or a ConfigCode.
int setPath(ContainerConfig& config, const RecordingEnv& env);

// Kills every time-out still armed, so none reaches a control that is going away.
void disarmAll(RecordingState& state, const RecordingEnv& env);

// The free bytes of the volume holding `folder` (statvfs); 0 when it cannot be read.
[[nodiscard]] std::int64_t volumeFreeBytes(const std::string& folder);

}  // namespace kv4r::container
