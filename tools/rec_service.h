// What makes kv4r_rec a recorder that can be left running for months, on top of the hosted live
// view: segments (rec_segments.h) cut at the panes' frame hooks, retention before each cut and
// every minute (rec_retention.h), recovery of a crashed run's working files before recording
// begins (rec_recovery.h), a new login after a refused one with a growing pause, waiting for a
// server that is away at start, cameras that fall silent and come back, the status file and the
// summary line (rec_status.h), the login read from a file (rec_credentials.h) and local times on
// every log line (rec_log.h).
//
// A run without --seconds or --frames never ends by itself: only SIGINT, SIGTERM or SIGHUP end it,
// or a problem that waiting cannot mend (a refused key, cameras or file names that cannot be).
//
// Threads: the service functions run on the main thread (the control's window thread), except
// those marked for the session's threads. The record outlives the control.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tools/kv4r_rec.h"
#include "tools/kv4r_rec_record.h"
#include "tools/rec_credentials.h"
#include "tools/rec_retention.h"
#include "tools/rec_segments.h"
#include "tools/rec_status.h"
#include "viewer/live_decoding.h"

namespace kv4r::tools {

// How long the pause before a new login grows to.
inline constexpr auto kMaxLoginPause = std::chrono::minutes(5);
inline constexpr auto kFirstLoginPause = std::chrono::seconds(5);
inline constexpr auto kStatusInterval = std::chrono::seconds(2);
inline constexpr auto kSummaryInterval = std::chrono::minutes(1);
inline constexpr auto kRetentionInterval = std::chrono::minutes(1);

// The pause after `pause` when a login attempt failed again: doubled, at most kMaxLoginPause.
[[nodiscard]] std::chrono::seconds nextLoginPause(std::chrono::seconds pause);

struct ServiceRun {
  ~ServiceRun();  // gives standard error back (rec_log.h)

  // Set at creation.
  ServiceOptions options;
  bool never_stop = false;  // no --seconds or --frames
  bool segmented = false;
  bool log_times = false;             // standard error goes through the stamper
  std::string server;                 // the address without a login, for the status
  std::vector<std::string> patterns;  // segment name patterns (retention, recovery)
  std::vector<std::string> folders;   // output roots, for the free space
  std::vector<int> cameras;           // the run's cameras, 1-based
  bool has_credentials = false;
  Credentials credentials;
  FreeSpaceFn free_space = systemFreeSpace;

  SegmentRun segments;  // its own lock; see rec_segments.h

  // Set by the host before the stream starts.
  viewer::LiveDecoding* decoding = nullptr;
  // Runs the connect sequence again: 1 connected, 0 not yet (tried again later), -1 a problem
  // that waiting does not mend (the run ends).
  std::function<int()> reconnect;

  // Shared with the session's threads.
  std::atomic<bool> link_down{false};
  mutable std::mutex error_mutex;
  std::string last_error;  // under error_mutex
  std::int64_t last_error_s = 0;

  // Main thread.
  SteadyTime started{};
  std::int64_t started_s = 0;
  SteadyTime next_status{};
  SteadyTime next_summary{};
  SteadyTime next_retention{};
  SteadyTime retained_for_cut{};  // the cut that the last retention pass ran ahead of
  std::array<CameraWatch, viewer::kPaneCount> watch{};
  std::array<long long, viewer::kPaneCount> rate_frames{};
  std::array<double, viewer::kPaneCount> fps{};
  SteadyTime rate_at{};
  bool awaiting_login = false;  // the login is to be tried again at login_at
  std::chrono::seconds login_pause{0};
  SteadyTime login_at{};
  int login_attempts = 0;
  long long deleted = 0;
  bool give_up = false;  // the run ends with a failure
};

// Checks the service options against the run's (patterns, the login file, a login given twice),
// and in a run without limits sends standard error through the stamper. 1 with *run made, or 2
// (said on stderr) when the configuration is refused. At the start of the run, while the process
// has one thread.
[[nodiscard]] int serviceCreate(const RecOptions& options, const RecordingOptions& recording,
                                std::unique_ptr<ServiceRun>* run);

// Before the first connect: makes the output roots, refuses a reserve the disk cannot hold (2),
// repairs the working files an earlier run left and applies retention once. 1 to go on.
[[nodiscard]] int servicePrepare(ServiceRun& run);

// Before the stream starts: segments through the panes' frame hooks (when segmented). `view` and
// `decoding` outlive the stream.
void serviceAttach(ServiceRun& run, viewer::ViewerWindow& view, viewer::LiveDecoding& decoding);

// After the first connect failed with `failure`: true when the run waits for the server (a run
// without limits, and a failure of the connection or the login), which is then tried again.
[[nodiscard]] bool serviceWaitsForServer(ServiceRun& run, const viewer::ConnectFailure& failure,
                                         SteadyTime now);

// One step of the main loop: a refused login (the flag is taken) and the next login attempt,
// silent cameras, retention, the status file and the summary line. `frames` are the frames
// delivered per camera.
void serviceStep(ServiceRun& run, SteadyTime now,
                 const std::array<std::atomic<long long>, viewer::kPaneCount>& frames,
                 std::atomic<bool>& login_refused);

// A recording ended (observer; session threads or the stopping thread).
void serviceRecordingEnded(ServiceRun& run, const viewer::RecordingEnd& end);

// A link event (observer; receiving thread).
void serviceLinkEvent(ServiceRun& run, int kind, int code);

// Before the control goes: the service no longer looks at its recorders.
void serviceStopping(ServiceRun& run);

// At the end of the run, after the control has finished its recordings: the status file says
// "stopped", and a segmented run prints its files on stdout. 1 when segments failed during the run
// (the exit status becomes 1), else 0.
[[nodiscard]] int serviceFinish(
    ServiceRun& run, const std::array<std::atomic<long long>, viewer::kPaneCount>& frames);

// One line for the log: "kv4r_rec: " + text on stderr. Any thread.
void serviceLog(const std::string& text);

}  // namespace kv4r::tools
