/*
 * Cuts each camera's recording into segments. segmentBeforeFrame runs before a frame reaches its
 * pane and decides, under the run's mutex, whether the camera's segment is due or a retry may
 * begin. It then finishes the recorders and calls startSegment outside the lock. startSegment
 * picks the first numbered names that meet no earlier file, starts the clip and AVI recorders, and
 * writes the new clock and paths back under the mutex. segmentEnded folds each finished
 * recording's frames, size and failure into the camera's counters, and segmentCamera and
 * nextSegmentCut read under the same mutex.
 */
#include "tools/rec_segments.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "formats/formats_codes.h"
#include "formats/frame_record.h"
#include "tools/rec_pattern.h"

namespace kv4r::tools {
namespace {

namespace fs = std::filesystem;

// How far, in hundredths, the server's stamps may go back before the segment is cut: 200 is
// segmentDue's 2 s.
constexpr std::int64_t kClockStepBack_cs = 200;
// Numbers tried for a free name; if all 99 are taken, the loop ends on number 99's names, which
// are used as they are.
constexpr int kMaxNumberedNames = 99;

std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  // Rounds toward minus infinity where C++ division rounds toward zero; e.g. floorDiv(-1, 60000)
  // is -1, not 0, so a negative stamp still gets the boundary above it.
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

bool exists(const std::string& path) {
  std::error_code error;
  // An empty path, a kind that is not recorded, counts as absent, as does a path whose check
  // fails.
  return !path.empty() && fs::exists(path, error);
}

// Whether a recording of `path` would meet a file of an earlier one: its final name or a working
// file (the names the recorders derive from it).
bool nameTaken(const std::string& path) {
  return exists(path) || exists(viewer::recordingTempPath(path)) || exists(path + ".tmp");
}

void makeFolder(const std::string& path) {
  if (path.empty()) return;
  std::error_code error;
  const fs::path folder = fs::path(path).parent_path();
  // Only the parent folders are made; a failure is ignored here and shows up as the recorder's
  // start failing.
  if (!folder.empty()) fs::create_directories(folder, error);
}

std::string failureText(const viewer::RecordingFailure& failure) {
  // A write failure reports its saved errno. Other codes are named by their format code when they
  // came at finish, and otherwise read as a full file.
  if (failure.code == formats::kFormatsErrWrite) return std::strerror(failure.error);
  return failure.at_finish ? formats::formatsCodeName(formats::FormatsCode{failure.code})
                           : "the file is full";
}

void say(const SegmentRun& run, const std::string& line) {
  if (run.log) run.log(line);
}

// Starts camera `index`'s next files, named from the record's capture time. Not under the mutex.
void startSegment(SegmentRun& run, viewer::PaneRecorders& recorders, int index,
                  const formats::FrameHeader& header, std::int64_t record_cs, SteadyTime now) {
  const formats::CivilTime time{header.year, header.month,  header.day,
                                header.hour, header.minute, header.second};
  const int camera = index + 1;
  std::string vrx;
  std::string avi;
  // Each number is tried for both kinds together, so a segment's clip and AVI share their number.
  // If the clip's name with number 1 is taken, both move to number 2.
  for (int number = 1; number <= kMaxNumberedNames; ++number) {
    vrx = run.plan.vrx_pattern.empty()
              ? ""
              : numberedPath(expandPattern(run.plan.vrx_pattern, camera, time), number);
    avi = run.plan.avi_pattern.empty()
              ? ""
              : numberedPath(expandPattern(run.plan.avi_pattern, camera, time), number);
    if (!nameTaken(vrx) && !nameTaken(avi)) break;
  }
  makeFolder(vrx);
  makeFolder(avi);
  std::string problem;
  bool started = false;
  // Both kinds are tried even when one fails. started is true if either began, and problem keeps
  // the text of the last failure.
  for (const std::string* path : {&vrx, &avi}) {
    if (path->empty()) continue;
    const int rc = path == &vrx ? viewer::startClipRecording(recorders, *path)
                                : viewer::startAviRecording(recorders, *path, 0, 0);
    if (rc == 1) {
      started = true;
    } else {
      problem = "cannot record camera " + std::to_string(camera) + " to " + *path + ": " +
                std::strerror(errno);
    }
  }
  bool was_failing = false;
  {
    std::lock_guard lock(run.mutex);
    SegmentCamera& c = run.cameras[static_cast<std::size_t>(index)];
    was_failing = c.failing;
    c.vrx_path = vrx;
    c.avi_path = avi;
    // The segment is open when any of its files started. Its boundary is the next multiple of the
    // length after the first record's stamp.
    c.clock.open = started;
    if (started) {
      c.clock.start_cs = record_cs;
      c.clock.end_cs = segmentBoundary(record_cs, run.plan.length_s);
      c.clock.started = now;
    } else {
      // Only a start with no file at all waits for the retry. A partial start stays open and is
      // marked failing.
      c.retry_after = now + kSegmentRetryDelay;
    }
    c.failing = !problem.empty();
    if (!problem.empty()) run.last_error = problem;
  }
  // A failure is said when it begins, not on every retry; the recovery is said too.
  if (!problem.empty() && !was_failing) {
    say(run, problem + "; trying again every " +
                 std::to_string(std::chrono::seconds(kSegmentRetryDelay).count()) + " s");
  } else if (problem.empty() && was_failing) {
    say(run,
        "camera " + std::to_string(camera) + " records again into " + (vrx.empty() ? avi : vrx));
  }
}

}  // namespace

std::int64_t segmentBoundary(std::int64_t start_cs, std::int64_t length_s) {
  // Lengths below 1 s count as 1 s. With 600 s (60000 cs), a start at 130000 gives floor 2 and a
  // boundary of 180000; a start exactly at 120000 also gives 180000, never itself.
  const std::int64_t length_cs = std::max<std::int64_t>(length_s, 1) * 100;
  return (floorDiv(start_cs, length_cs) + 1) * length_cs;
}

bool segmentDue(const SegmentClock& clock, std::int64_t record_cs, SteadyTime now,
                std::int64_t length_s) {
  if (!clock.open) return false;
  // The steady-clock rule uses twice the length, so against a server clock that stands still, a
  // 600 s segment is cut after 1200 s of our time.
  return record_cs >= clock.end_cs || record_cs < clock.start_cs - kClockStepBack_cs ||
         now - clock.started >= 2 * std::chrono::seconds(length_s);
}

void segmentBeforeFrame(SegmentRun& run, viewer::PaneRecorders& recorders, int camera_index,
                        std::span<const std::uint8_t> record, SteadyTime now) {
  if (camera_index < 0 || camera_index >= viewer::kPaneCount) return;
  formats::FrameHeader header;
  if (formats::parseFrameHeader(record, &header) != 1) return;
  // The stamp in hundredths: RecordTime's whole seconds times 100, plus the header's hundredths.
  const std::int64_t record_cs = formats::RecordTime(header) * 100 + header.hundredths;
  // Only this thread changes whether a segment is open, so the decision holds once the lock is
  // released; the recorders are called without it (their ends come back into segmentEnded).
  bool open = false;
  bool due = false;
  {
    std::lock_guard lock(run.mutex);
    SegmentCamera& c = run.cameras[static_cast<std::size_t>(camera_index)];
    // Nothing records any more: the stream was stopped (which finishes the files) or every
    // recording of the segment stopped early.
    if (c.clock.open && !viewer::recordingMarkShown(recorders)) c.clock.open = false;
    open = c.clock.open;
    // A closed camera starts as soon as its retry time passes. retry_after defaults to the clock's
    // epoch, so a camera that never failed starts with its first readable record.
    due = open ? segmentDue(c.clock, record_cs, now, run.plan.length_s) : now >= c.retry_after;
  }
  if (!due) return;
  // The running files are finished before the next start, so the frame about to enter becomes the
  // first record of the new files.
  if (open) (void)viewer::finishRecorders(recorders);
  startSegment(run, recorders, camera_index, header, record_cs, now);
}

void segmentEnded(SegmentRun& run, const viewer::RecordingEnd& end, SteadyTime now) {
  if (end.camera_index < 0 || end.camera_index >= viewer::kPaneCount) return;
  // A recording that kept no final name is measured where its frames were left.
  const std::string& file = end.left_in.empty() ? end.final_path : end.left_in;
  std::error_code error;
  const std::int64_t size =
      end.frames > 0 ? static_cast<std::int64_t>(fs::file_size(file, error)) : 0;
  const int camera = end.camera_index + 1;
  std::string problem;
  if (end.failure.code != 0) {
    problem = "the recording of camera " + std::to_string(camera) + " into " + end.final_path +
              (end.failure.at_finish ? " could not be finished: " : " stopped: ") +
              failureText(end.failure) + "; what it recorded is kept";
  } else if (!end.left_in.empty()) {
    problem = "the recording of camera " + std::to_string(camera) + " did not end as " +
              end.final_path + "; its frames are in " + end.left_in;
  }
  {
    std::lock_guard lock(run.mutex);
    SegmentCamera& c = run.cameras[static_cast<std::size_t>(end.camera_index)];
    if (end.frames > 0) {
      ++c.finished;
      c.bytes_finished += error ? 0 : size;
    }
    if (!problem.empty()) {
      ++run.failures;
      run.last_error = problem;
    }
    // Only a stop during recording delays the camera's next start; a failure while finishing does
    // not.
    if (end.failure.code != 0 && !end.failure.at_finish) c.retry_after = now + kSegmentRetryDelay;
  }
  if (!problem.empty()) {
    say(run, problem);
  } else if (end.frames > 0) {
    say(run, "recorded " + end.final_path + ": " + std::to_string(end.frames) +
                 (end.avi ? " frames, " : " records, ") + std::to_string(error ? 0 : size) +
                 " bytes");
  }
}

SegmentCamera segmentCamera(const SegmentRun& run, int camera_index) {
  std::lock_guard lock(run.mutex);
  // Returned by value, so the caller reads a consistent copy after the lock drops.
  return run.cameras[static_cast<std::size_t>(camera_index)];
}

SteadyTime nextSegmentCut(const SegmentRun& run) {
  std::lock_guard lock(run.mutex);
  SteadyTime next = SteadyTime::max();
  for (const SegmentCamera& c : run.cameras) {
    if (!c.clock.open) continue;
    // The segment's span on the server's clock, hundredths times 10 as milliseconds, added to when
    // its first record came; e.g. 130000 to 180000 gives 500 s after started.
    const SteadyTime cut =
        c.clock.started + std::chrono::milliseconds((c.clock.end_cs - c.clock.start_cs) * 10);
    next = std::min(next, cut);
  }
  return next;
}

}  // namespace kv4r::tools
