/*
 * Runs the recorder as a service around the stream. serviceCreate checks the options and builds
 * the ServiceRun. servicePrepare makes the output folders, then recovers and retains before
 * recording starts. serviceAttach wraps each pane's frame callback so that segmentation sees every
 * frame first. serviceStep, called repeatedly with the per-camera frame counts, handles
 * reconnects, silent cameras, retention, the status file and the periodic summary; recording ends,
 * link events and serviceFinish feed the same run, and the error text the status shows is guarded
 * by error_mutex.
 */
#include "tools/rec_service.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <tuple>

#include "stream/rsp.h"
#include "stream/sbpool.h"
#include "stream/server_address.h"
#include "tools/rec_log.h"
#include "tools/rec_pattern.h"
#include "tools/rec_recovery.h"
#include "tools/rec_text.h"

namespace kv4r::tools {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

std::int64_t wallNow() {
  // Wall-clock seconds, used for the status times and for retention ages.
  return static_cast<std::int64_t>(std::time(nullptr));
}

// Every error the status shows is stamped with the wall time it was noted.
void noteError(ServiceRun& run, const std::string& text) {
  std::lock_guard lock(run.error_mutex);
  run.last_error = text;
  run.last_error_s = wallNow();
}

// The address as the status shows it: without "http://", a login or a path.
std::string addressWithoutLogin(const std::string& url) {
  std::string address = stream::cleanServerAddress(url);
  // Everything up to the last '@' is dropped, so a login that itself holds '@' goes with it.
  if (const auto at = address.rfind('@'); at != std::string::npos) address.erase(0, at + 1);
  return address;
}

// The roots that the given output patterns write under.
std::vector<std::string> outputRoots(const std::vector<std::string>& patterns) {
  // Distinct roots in first-seen order; the free-space figures and the folders made at start use
  // this list.
  std::vector<std::string> roots;
  for (const std::string& pattern : patterns) {
    const std::string root = patternRoot(pattern);
    if (std::find(roots.begin(), roots.end(), root) == roots.end()) roots.push_back(root);
  }
  return roots;
}

std::int64_t leastFreeSpace(const ServiceRun& run) {
  // Stays -1 when there are no folders or none of them answers.
  std::int64_t least = -1;
  for (const std::string& folder : run.folders) {
    FreeSpace space;
    if (run.free_space(folder, &space) != 1) continue;
    if (least < 0 || space.available_bytes < least) least = space.available_bytes;
  }
  return least;
}

void retain(ServiceRun& run) {
  // Only segmented runs delete, and only when some limit is set.
  if (!run.segmented || !retentionWanted(run.options.retention)) return;
  RetentionResult result;
  run.deleted += applyRetention(run.options.retention, run.patterns, run.free_space, wallNow(),
                                serviceLog, &result);
  if (!result.reserve_held) {
    const std::string text =
        "the reserve cannot be kept: nothing of this recorder is left to "
        "delete, other files fill the disk";
    {
      std::lock_guard lock(run.error_mutex);
      // While this text is still the last error, the failing reserve is neither noted nor logged
      // again; any other error noted in between lets it be said once more.
      if (run.last_error == text) return;  // said once while it lasts
    }
    noteError(run, text);
    serviceLog(text);
  }
}

// Retention every minute, and ahead of each cut so that the next segment starts with its reserve.
void retainWhenDue(ServiceRun& run, SteadyTime now) {
  const SteadyTime cut = run.segmented ? nextSegmentCut(run.segments) : SteadyTime::max();
  // Retention runs up to 5 s before a cut, or half the segment for short ones; e.g. 8 s segments
  // give a lead of 4000 ms.
  const auto lead = std::min<SteadyTime::duration>(
      seconds(5), std::chrono::milliseconds(run.options.segment_s * 1000 / 2));
  const bool before_cut =
      cut != SteadyTime::max() && now + lead >= cut && run.retained_for_cut != cut;
  if (now < run.next_retention && !before_cut) return;
  if (before_cut) run.retained_for_cut = cut;
  // Any pass, early or timed, pushes the next timed pass a full interval on.
  run.next_retention = now + kRetentionInterval;
  retain(run);
}

void loginWhenDue(ServiceRun& run, SteadyTime now, std::atomic<bool>& login_refused) {
  // The flag is read and cleared in one exchange, so one refusal restarts the login wait once;
  // runs with a limit leave the flag set.
  if (run.never_stop && login_refused.exchange(false)) {
    run.awaiting_login = true;
    run.login_pause = seconds(kFirstLoginPause);
    run.login_at = now + run.login_pause;
    run.login_attempts = 0;
    noteError(run, "the server refused the login");
    serviceLog("the server refused the login; trying again in " +
               durationText(run.login_pause.count()));
  }
  // Nothing happens until the pause runs out, and never without a reconnect function.
  if (!run.awaiting_login || now < run.login_at || !run.reconnect) return;
  ++run.login_attempts;
  serviceLog("connecting again to " + run.server + " (attempt " +
             std::to_string(run.login_attempts) + ")");
  const int rc = run.reconnect();
  if (rc == 1) {
    run.awaiting_login = false;
    run.link_down = false;
    serviceLog("connected to " + run.server + " again; recording goes on");
    return;
  }
  // A negative result ends the waiting for good by setting give_up.
  if (rc < 0) {
    run.give_up = true;
    return;
  }
  // The pause doubles after each failed attempt, up to kMaxLoginPause. The next time is taken from
  // the clock now, so time spent inside the reconnect does not shorten the pause.
  run.login_pause = nextLoginPause(run.login_pause);
  run.login_at = std::chrono::steady_clock::now() + run.login_pause;
  noteError(run, "cannot connect to " + run.server);
  serviceLog("attempt " + std::to_string(run.login_attempts) + " failed; next in " +
             durationText(run.login_pause.count()));
}

RunHealth takeHealth(ServiceRun& run, SteadyTime now,
                     const std::array<std::atomic<long long>, viewer::kPaneCount>& frames,
                     const char* state) {
  RunHealth h;
  h.time_s = wallNow();
  h.started_s = run.started_s;
  h.state = state;
  h.server = run.server;
  h.free_bytes = leastFreeSpace(run);
  h.deleted = run.deleted;
  {
    std::lock_guard lock(run.error_mutex);
    h.last_error = run.last_error;
    h.last_error_s = run.last_error_s;
  }
  // Rates over the time since the last look.
  const double span_s = std::chrono::duration<double>(now - run.rate_at).count();
  for (int camera : run.cameras) {
    const auto i = static_cast<std::size_t>(camera - 1);
    const long long count = frames[i].load();
    if (span_s >= 0.5) {
      // E.g. 250 more frames over 10 s give 25 frames per second.
      run.fps[i] = static_cast<double>(count - run.rate_frames[i]) / span_s;
      run.rate_frames[i] = count;
    }
    CameraHealth c;
    c.camera = camera;
    c.frames = count;
    if (run.decoding != nullptr) {
      viewer::PaneDecoding& pane = run.decoding->panes[i];
      // Frames received but not decoded count as dropped; the max keeps the figure from going
      // below zero.
      c.dropped = std::max(0LL, count - pane.frames_decoded.load());
      for (const bool avi : {false, true}) {
        const std::string working = viewer::recordingWorkingPath(pane.recorders, avi);
        std::error_code error;
        // Each kind adds its working file's current size. A kind that is not recording gives an
        // empty path, and a missing file leaves error set, so neither adds anything.
        const auto size = working.empty() ? 0 : fs::file_size(working, error);
        if (!error) c.bytes_written += static_cast<std::int64_t>(size);
      }
    }
    c.frames_per_s = run.fps[i];
    const bool recording =
        run.decoding != nullptr && viewer::recordingMarkShown(run.decoding->panes[i].recorders);
    if (run.segmented) {
      const SegmentCamera s = segmentCamera(run.segments, static_cast<int>(i));
      c.bytes_written += s.bytes_finished;
      c.files_finished = s.finished;
      if (s.clock.open) {
        // When a segment records both kinds, both names are joined with a space.
        c.file = s.vrx_path.empty()   ? s.avi_path
                 : s.avi_path.empty() ? s.vrx_path
                                      : s.vrx_path + " " + s.avi_path;
      }
      c.state = s.failing ? "failing" : recording ? "recording" : "live";
    } else {
      if (recording && run.decoding != nullptr) {
        c.file = viewer::recordingWorkingPath(run.decoding->panes[i].recorders, false);
      }
      c.state = recording ? "recording" : "live";
    }
    // Later states override earlier ones: waiting, then silent, then offline, and stopped last,
    // which also clears the file.
    if (count == 0) c.state = "waiting";
    if (run.watch[i].silent) c.state = "silent";
    if (run.awaiting_login) c.state = "offline";
    if (std::strcmp(state, "stopped") == 0) {
      c.state = "stopped";
      c.file.clear();
    }
    h.cameras.push_back(std::move(c));
  }
  if (span_s >= 0.5) run.rate_at = now;
  return h;
}

void writeStatus(ServiceRun& run, const RunHealth& health) {
  if (run.options.status_path.empty()) return;
  const int rc = writeFileAtomically(run.options.status_path, healthJson(health));
  // The flag is static, so it holds for every run in the process, not for each run.
  static bool told = false;  // a status file that cannot be written is said once
  if (rc != 1 && !told) {
    told = true;
    serviceLog("cannot write the status file " + run.options.status_path + ": " +
               std::strerror(-rc));
  }
}

}  // namespace

std::chrono::seconds nextLoginPause(std::chrono::seconds pause) {
  // The pause doubles, is raised to at least kFirstLoginPause, and is capped at kMaxLoginPause;
  // e.g. 10 s becomes 20 s, and a zero pause becomes kFirstLoginPause.
  return std::min<std::chrono::seconds>(std::max(pause * 2, seconds(kFirstLoginPause)),
                                        kMaxLoginPause);
}

ServiceRun::~ServiceRun() {
  // The stamper is stopped only if serviceCreate started it.
  if (log_times) stopLogTimes();
}

void serviceLog(const std::string& text) {
  std::fprintf(stderr, "kv4r_rec: %s\n", text.c_str());
}

int serviceCreate(const RecOptions& options, const RecordingOptions& recording,
                  std::unique_ptr<ServiceRun>* out) {
  auto run = std::make_unique<ServiceRun>();
  const ServiceOptions& o = recording.service;
  run->options = o;
  // A run with neither a frame nor a time limit never stops; only such runs reconnect, write
  // summaries and start the log stamper.
  run->never_stop = options.frames <= 0 && options.seconds <= 0;
  run->segmented = o.segment_s > 0;
  run->server = addressWithoutLogin(options.url);
  // An empty camera list means every pane; listed numbers outside 1..kPaneCount are left out.
  for (int camera = 1; camera <= viewer::kPaneCount; ++camera) {
    if (options.cameras.empty() || std::find(options.cameras.begin(), options.cameras.end(),
                                             camera) != options.cameras.end()) {
      run->cameras.push_back(camera);
    }
  }
  auto refuse = [](const std::string& text) {
    std::fprintf(stderr, "kv4r_rec: %s\n", text.c_str());
    // A refusal returns 2; the half-built run is dropped and *out is left as it was.
    return 2;
  };
  if (run->segmented) {
    if (recording.vrx.empty() && recording.avi.empty()) {
      return refuse("--segment needs --vrx or --avi");
    }
    // The clip pattern goes in first and the AVI pattern second. The plan relies on this: front is
    // the clip's when --vrx is given, back is the AVI's when --avi is given.
    for (const auto& [pattern, option, extension] : {std::tuple{&recording.vrx, "--vrx", ".vrx"},
                                                     std::tuple{&recording.avi, "--avi", ".avi"}}) {
      if (pattern->empty()) continue;
      if (const std::string problem = patternProblem(*pattern); !problem.empty()) {
        return refuse(std::string(option) + " " + *pattern + ": " + problem);
      }
      run->patterns.push_back(segmentPattern(*pattern, extension));
    }
    run->segments.plan = {recording.vrx.empty() ? "" : run->patterns.front(),
                          recording.avi.empty() ? "" : run->patterns.back(), o.segment_s};
    run->segments.log = serviceLog;
    run->folders = outputRoots(run->patterns);
  } else {
    std::vector<std::string> outputs;
    for (const std::string* pattern : {&recording.vrx, &recording.avi}) {
      if (!pattern->empty()) outputs.push_back(*pattern);
    }
    // Unsegmented runs keep the raw patterns' roots, used only for the free-space figure.
    run->folders = outputRoots(outputs);
  }
  if (!o.credentials_path.empty()) {
    // A login in the address and a credentials file are refused together.
    if (stream::cleanServerAddress(options.url).find('@') != std::string::npos) {
      return refuse("the login is given twice: in the address and in --credentials");
    }
    std::string problem;
    if (readCredentials(o.credentials_path, &run->credentials, &problem) != 1) {
      return refuse("--credentials " + o.credentials_path + ": " + problem);
    }
    run->has_credentials = true;
  }
  // Only now, with nothing refused: the stamper is for runs that go on.
  if (run->never_stop) run->log_times = startLogTimes() == 1;
  *out = std::move(run);
  return 1;
}

int servicePrepare(ServiceRun& run) {
  // The status is due at once; the summary and retention each wait one interval from the start.
  run.started = std::chrono::steady_clock::now();
  run.started_s = wallNow();
  run.rate_at = run.started;
  run.next_status = run.started;
  run.next_summary = run.started + kSummaryInterval;
  run.next_retention = run.started + kRetentionInterval;
  // Unsegmented runs make no folders, recover nothing and delete nothing.
  if (!run.segmented) return 1;
  for (const std::string& root : run.folders) {
    std::error_code error;
    fs::create_directories(root, error);
  }
  // Checked after the folders exist, so each root's file system can be asked.
  if (const std::string problem =
          retentionProblem(run.options.retention, run.patterns, run.free_space);
      !problem.empty()) {
    serviceLog("--keep-free: " + problem);
    return 2;
  }
  RecoveryResult recovered;
  (void)recoverWorkingFiles(run.patterns, serviceLog, &recovered);
  retain(run);
  return 1;
}

void serviceAttach(ServiceRun& run, viewer::ViewerWindow& view, viewer::LiveDecoding& decoding) {
  run.decoding = &decoding;
  if (!run.segmented) return;
  for (viewer::CameraPane& pane : view.panes) {
    viewer::PaneRecorders* recorders =
        &decoding.panes[static_cast<std::size_t>(pane.index)].recorders;
    // The new callback holds run by reference, so the run must outlive the panes. The previous
    // callback is moved in and still runs after segmentation.
    pane.on_frame = [&run, inner = std::move(pane.on_frame), recorders](viewer::CameraPane& p,
                                                                        void* buffer, int length) {
      // Only buffers within the receive block size, on an enabled pane, reach segmentation; every
      // buffer still goes on below.
      if (buffer != nullptr && length > 0 && length <= stream::kReceiveBlockBytes &&
          p.enabled.load()) {
        segmentBeforeFrame(
            run.segments, *recorders, p.index,
            {static_cast<const std::uint8_t*>(buffer), static_cast<std::size_t>(length)},
            std::chrono::steady_clock::now());
      }
      if (inner) {
        inner(p, buffer, length);
      } else if (buffer != nullptr) {
        // Without a previous callback, the buffer is returned to the pool here.
        stream::poolPut(buffer);
      }
    };
  }
}

bool serviceWaitsForServer(ServiceRun& run, const viewer::ConnectFailure& failure, SteadyTime now) {
  // Only runs without limits wait; for a limited run, or a connect that succeeded, the caller
  // deals with the result.
  if (!run.never_stop || failure.code == viewer::kConnectOk) return false;
  run.awaiting_login = true;
  run.login_pause = seconds(kFirstLoginPause);
  run.login_at = now + run.login_pause;
  noteError(run, "cannot connect to " + run.server);
  serviceLog("waiting for the server at " + run.server + "; next attempt in " +
             durationText(run.login_pause.count()));
  return true;
}

void serviceStep(ServiceRun& run, SteadyTime now,
                 const std::array<std::atomic<long long>, viewer::kPaneCount>& frames,
                 std::atomic<bool>& login_refused) {
  loginWhenDue(run, now, login_refused);
  for (int camera : run.cameras) {
    const auto i = static_cast<std::size_t>(camera - 1);
    // While there is no login every camera is silent; that is said once, for the server.
    if (run.awaiting_login) continue;
    // A positive change means the camera has fallen silent, a negative one that it sends again.
    const int change = watchCamera(run.watch[i], frames[i].load(), now);
    if (change > 0) {
      const std::string text =
          "camera " + std::to_string(camera) + " has sent nothing for " +
          durationText(std::chrono::duration_cast<seconds>(kCameraSilence).count());
      noteError(run, text);
      serviceLog(text);
    } else if (change < 0) {
      serviceLog("camera " + std::to_string(camera) + " sends again");
    }
  }
  retainWhenDue(run, now);
  const bool status_due = !run.options.status_path.empty() && now >= run.next_status;
  const bool summary_due = run.never_stop && !run.options.quiet && now >= run.next_summary;
  // The health snapshot, which reads file sizes and free space, is taken only when one of its uses
  // is due.
  if (!status_due && !summary_due) return;
  const RunHealth health =
      takeHealth(run, now, frames, run.awaiting_login ? "connecting" : "recording");
  if (status_due) {
    writeStatus(run, health);
    run.next_status = now + kStatusInterval;
  }
  if (summary_due) {
    serviceLog(healthSummary(health));
    run.next_summary = now + kSummaryInterval;
  }
}

void serviceRecordingEnded(ServiceRun& run, const viewer::RecordingEnd& end) {
  if (!run.segmented) return;
  segmentEnded(run.segments, end, std::chrono::steady_clock::now());
  // Both locks are held here, segments first; any other place holding both must take them in this
  // order.
  std::lock_guard lock(run.segments.mutex);
  if (!run.segments.last_error.empty()) {
    std::lock_guard error_lock(run.error_mutex);
    // Copied only when the text differs, so the time stays that of the first report of a given
    // error.
    if (run.last_error != run.segments.last_error) {
      run.last_error = run.segments.last_error;
      run.last_error_s = wallNow();
    }
  }
}

void serviceLinkEvent(ServiceRun& run, int kind, int code) {
  // A start clears link_down; any other kind marks the link down and notes why.
  if (kind == stream::kLinkStarted) {
    run.link_down = false;
    return;
  }
  run.link_down = true;
  noteError(run, code == stream::kLinkRefused      ? "the server refused the login"
                 : code == stream::kLinkWrongModel ? "the server reports another model"
                                                   : "the link to the server broke");
}

void serviceStopping(ServiceRun& run) {
  // From here on takeHealth reads no pane state: no dropped frames, no working files, no recording
  // mark.
  run.decoding = nullptr;
}

int serviceFinish(ServiceRun& run,
                  const std::array<std::atomic<long long>, viewer::kPaneCount>& frames) {
  if (!run.options.status_path.empty()) {
    // The last status says stopped, with no file for any camera.
    writeStatus(run, takeHealth(run, std::chrono::steady_clock::now(), frames, "stopped"));
  }
  if (!run.segmented) return 0;
  long long files = 0;
  long long failures = 0;
  {
    std::lock_guard lock(run.segments.mutex);
    for (const SegmentCamera& c : run.segments.cameras) files += c.finished;
    failures = run.segments.failures;
  }
  std::printf("segments: %lld files recorded, %lld deleted\n", files, run.deleted);
  // Exit code 1 when any segment stopped early or kept no final name, else 0; unsegmented runs
  // always give 0.
  return failures > 0 ? 1 : 0;
}

}  // namespace kv4r::tools
