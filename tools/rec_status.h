// The health of a recorder run, as a user or a monitor sees it: a small JSON file that is replaced
// whole every few seconds (a reader never sees half of one), a one-line summary for the log, and
// the watch that tells when a camera has sent nothing for a while and when it sends again.
// Plain records and functions; the recorder fills and writes them on its main thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace kv4r::tools {

struct CameraHealth {
  int camera = 0;
  // "waiting" (no picture yet), "recording", "live" (pictures, nothing recorded), "silent" (nothing
  // for a while), "failing" (recording stopped, being tried again), "offline" (no login)
  std::string state;
  double frames_per_s = 0;
  long long frames = 0;   // delivered in this run
  long long dropped = 0;  // delivered but neither shown nor recorded
  std::string file;       // the running recording's file(s), "" when none
  std::int64_t bytes_written = 0;
  long long files_finished = 0;
};

struct RunHealth {
  std::int64_t time_s = 0;     // when this was taken, seconds since 1970
  std::int64_t started_s = 0;  // when the run began
  std::string state;           // "recording", "connecting", "stopped"
  std::string server;          // the address without credentials
  std::vector<CameraHealth> cameras;
  std::int64_t free_bytes = -1;  // least free space of the output folders (-1: unknown)
  long long deleted = 0;         // recordings deleted by retention in this run
  std::string last_error;        // "" when none
  std::int64_t last_error_s = 0;
};

// The health as one JSON object (times in ISO-8601 local time, sizes in bytes).
[[nodiscard]] std::string healthJson(const RunHealth& health);

// Replaces `path` with `text` atomically: written to "PATH.new" in the same folder, then renamed
// over it. 1, or a negative errno value (the old file then stays as it was).
[[nodiscard]] int writeFileAtomically(const std::string& path, const std::string& text);

// "cam1 recording 10.0 fps, cam2 silent; 3.2 GiB free; 42 files" for the log.
[[nodiscard]] std::string healthSummary(const RunHealth& health);

// Watch of one camera's frame count.
struct CameraWatch {
  long long frames = -1;  // the count at the last change
  std::chrono::steady_clock::time_point changed{};
  bool silent = false;  // reported as silent
};

inline constexpr auto kCameraSilence = std::chrono::seconds(60);

// Takes the camera's frame count at `now`. +1 when the camera has just gone `silence` without a
// frame (since the watch began or its last frame), -1 when a camera reported silent sends again,
// else 0: each change is reported once.
[[nodiscard]] int watchCamera(CameraWatch& watch, long long frames,
                              std::chrono::steady_clock::time_point now,
                              std::chrono::steady_clock::duration silence = kCameraSilence);

}  // namespace kv4r::tools
