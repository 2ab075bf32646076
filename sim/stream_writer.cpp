// The long-running answers: the multipart frame stream with its control requests, and the MJPEG
// view for browsers.
#include <sys/uio.h>

#include <algorithm>
#include <chrono>
#include <random>

#include "platform/trace.h"
#include "sim/answers.h"
#include "sim/damaged_record.h"
#include "sim/server_state.h"
#include "sim/sim_codes.h"

namespace kv4r::sim {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Longest single wait of a stream, so that a vanished viewer is noticed soon.
constexpr milliseconds kPollStep{200};
// Most pause time a stream takes (PauseTime is in milliseconds).
constexpr long long kMaxPause_ms = 10000;

// One camera of a running stream.
struct StreamCamera {
  // Camera number from 1; scenario.cameras[number - 1] holds its settings.
  int number = 0;
  // Earliest time this camera's next part may go; a camera just added is due at once.
  Clock::time_point due;
  // Parts sent so far for this camera; taken modulo the ring size, it cycles through the ring's
  // frames.
  std::size_t next_frame = 0;
};

// How a stream's bytes go out, with the faults of its scenario.
struct StreamOutput {
  int fd = -1;
  const FaultScenario* faults = nullptr;  // null: no faults for this stream
  // Seeded once per stream; only the random piece sizes use it.
  std::mt19937 random;
  std::string pending;  // header block held back to split the first boundary
};

// Part `number` (from 1) of a stream as its faults have it: a copy when damaged.
const std::vector<std::uint8_t>& damagedOrNot(const FaultScenario* faults, std::uint64_t number,
                                              const std::vector<std::uint8_t>& wire,
                                              std::vector<std::uint8_t>* scratch) {
  // Part numbers start at 1, so with n = 3 parts 3, 6 and 9 are damaged; n of 0 or less never
  // matches.
  auto every = [number](int n) { return n > 0 && number % static_cast<std::uint64_t>(n) == 0; };
  if (faults == nullptr) return wire;
  // The missing end marker takes precedence: a part matching both counts only loses its end
  // marker. The damaged copy lives in *scratch, so the returned reference stays valid until the
  // next call.
  if (every(faults->no_end_marker_every)) return *scratch = withoutEndMarker(wire);
  if (every(faults->cut_scan_every)) return *scratch = withCutScan(wire);
  return wire;
}

// Rounds to the nearest millisecond: 10 fps gives 100 ms, 30 fps gives 33.33 + 0.5 → 33 ms; zero
// or negative fps gives 0, meaning no pacing.
milliseconds framePeriod(const CameraScenario& camera) {
  if (camera.fps <= 0) return milliseconds(0);
  return milliseconds(static_cast<long long>(1000.0 / camera.fps + 0.5));
}

// The record's bytes with the time stamp of now, as one string (for the fault paths).
std::string partBytes(const std::string& part_header, const std::vector<std::uint8_t>& record,
                      const StampBytes& stamp) {
  std::string bytes = part_header;
  bytes.append(reinterpret_cast<const char*>(record.data()), record.size());
  // A record too short to hold a stamp goes out unchanged; otherwise only this copy is stamped,
  // never the ring's record.
  if (record.size() >= kStampOffset + 8) {
    std::copy(stamp.bytes.begin(), stamp.bytes.end(), bytes.begin() + 62 + kStampOffset);
  }
  return bytes;
}

// Sends one part with `stamp` in its record. Returns 1 or kSimErrClosed.
int sendPart(StreamOutput* out, const std::string& part_header,
             const std::vector<std::uint8_t>& record, const StampBytes& stamp) {
  // Three paths: a single built string when a held header block or random pieces are involved; a
  // string copy for records too short for a stamp; otherwise a scattered write that splices the
  // stamp in without copying the record.
  const FaultScenario* f = out->faults;
  if (!out->pending.empty() || (f && f->random_pieces)) {
    // The held header block goes first, so the stream header and the first part share the same
    // writes.
    std::string bytes = out->pending + partBytes(part_header, record, stamp);
    const std::size_t header_size = out->pending.size();
    out->pending.clear();
    if (f && f->random_pieces)
      return sendInPieces(out->fd, bytes, f->piece_max_bytes, &out->random);
    // The first boundary in two writes: the header block with "--mybo", a short pause, the rest.
    const std::size_t cut = header_size + 6;
    if (sendAll(out->fd, bytes.data(), cut) < 0) return kSimErrClosed;
    // The pause applies only to the split path; with no faults the wait is 0 ms.
    std::this_thread::sleep_for(milliseconds(f ? f->split_pause_ms : 0));
    return sendAll(out->fd, bytes.data() + cut, bytes.size() - cut);
  }
  if (record.size() < kStampOffset + 8) {
    return sendAll(out->fd, partBytes(part_header, record, stamp));
  }
  // Four pieces: the part header, the record up to the stamp, the fresh stamp, and the record
  // after its eight stamp bytes, so the ring's const record is never modified.
  iovec parts[4];
  parts[0] = {const_cast<char*>(part_header.data()), part_header.size()};
  parts[1] = {const_cast<std::uint8_t*>(record.data()), kStampOffset};
  parts[2] = {const_cast<std::uint8_t*>(stamp.bytes.data()), stamp.bytes.size()};
  parts[3] = {const_cast<std::uint8_t*>(record.data()) + kStampOffset + 8,
              record.size() - kStampOffset - 8};
  return sendScattered(out->fd, parts, 4);
}

// A line of the send log (when it is open) for a part of camera `camera` sent at `sent_ns`.
void logSend(RequestLog* log, int camera, const StampBytes& stamp, std::int64_t sent_ns) {
  // Several stream threads share one send log, so each line is written under its mutex. The stamp
  // is printed as two hex digits per byte.
  std::lock_guard<std::mutex> lock(log->mutex);
  if (log->file == nullptr) return;
  std::fprintf(log->file, "send %d ", camera);
  for (std::uint8_t b : stamp.bytes) std::fprintf(log->file, "%02x", b);
  std::fprintf(log->file, " %lld\n", static_cast<long long>(sent_ns));
  std::fflush(log->file);  // whole lines, also when the server is killed
}

// The daemon id is taken under streams_mutex, so concurrent streams never draw the same number.
// Ids start at 0x1001 and go back to 0x1001 after 0x7FFFFFFF.
std::shared_ptr<StreamControl> registerStream(Simulator* sim, std::uint32_t app_key,
                                              std::vector<int> cameras, int pause_ms) {
  auto control = std::make_shared<StreamControl>();
  control->app_key = app_key;
  control->cameras = std::move(cameras);
  control->pause_ms = pause_ms;
  std::lock_guard<std::mutex> lock(sim->streams_mutex);
  control->daemon_id = sim->next_daemon_id++;
  if (sim->next_daemon_id > 0x7FFFFFFF) sim->next_daemon_id = 0x1001;  // stays a positive %d
  // The stream is listed before its first part is sent, so control requests can reach it from the
  // start.
  sim->streams[control->daemon_id] = control;
  return control;
}

void unregisterStream(Simulator* sim, const std::shared_ptr<StreamControl>& control) {
  std::lock_guard<std::mutex> lock(sim->streams_mutex);
  // Control requests that already copied the shared_ptr can still use the control after it leaves
  // the map.
  sim->streams.erase(control->daemon_id);
}

// Takes the control's camera list into the writer's own list: new cameras are due at once,
// removed ones are dropped, the others keep their pace. Call under control->mutex.
void syncCameras(const StreamControl& control, std::vector<StreamCamera>* cameras,
                 Clock::time_point now) {
  // The new list follows control.cameras. Example: the writer has {1, 3} and the control lists {1,
  // 2}; camera 1 keeps its due time and frame count, camera 2 starts at frame 0 due now, camera 3
  // is dropped.
  std::vector<StreamCamera> next;
  for (int number : control.cameras) {
    auto it = std::find_if(cameras->begin(), cameras->end(),
                           [number](const StreamCamera& c) { return c.number == number; });
    next.push_back(it != cameras->end() ? *it : StreamCamera{number, now, 0});
  }
  *cameras = std::move(next);
}

// Waits up to `delay` for a change of the control or the server's stop; false when stopping.
bool pauseFor(Simulator* sim, StreamControl* control, milliseconds delay) {
  // Waits in steps of at most kPollStep, so a stop is seen within 200 ms even without a
  // notification. A notification only ends the current step; the wait goes on until the whole
  // delay has passed or the server stops.
  const auto until = Clock::now() + delay;
  std::unique_lock<std::mutex> lock(control->mutex);
  while (!sim->stopping.load() && Clock::now() < until) {
    control->wake.wait_until(lock, std::min(until, Clock::now() + kPollStep));
  }
  // False only when the server is stopping; a delay that merely ran out returns true.
  return !sim->stopping.load();
}

}  // namespace

void serveStream(Simulator* sim, int fd, const HttpRequest& request) {
  const Scenario& scenario = sim->options.scenario;
  // Streams are numbered from 1 across the server; with only_stream 0 the faults apply to every
  // stream, otherwise only to the stream with that number.
  const std::uint64_t number = ++sim->stream_count;
  const FaultScenario& faults = scenario.faults;
  const bool faulty =
      faults.only_stream == 0 || static_cast<std::uint64_t>(faults.only_stream) == number;
  // This fault answers with a page, lingers 500 ms and returns without registering, so the stream
  // is not counted in served_streams.
  if (faulty && faults.page_without_boundary) {
    if (sendAll(fd, pageWithoutBoundary()) > 0) finishAnswer(fd, 500);
    return;
  }
  // A missing AppKey registers as 0. PauseTime defaults to 0 and is clamped to 0..10000: 25000
  // becomes 10000 and -5 becomes 0.
  const auto app_key = parseInteger(queryValue(request.query, "AppKey").value_or(""));
  const auto pause = parseInteger(queryValue(request.query, "PauseTime").value_or("0"));
  std::vector<int> wanted =
      parseCameraList(queryValue(request.query, "CameraId").value_or(""), scenario.camera_count);
  auto control =
      registerStream(sim, static_cast<std::uint32_t>(app_key.value_or(0)), std::move(wanted),
                     static_cast<int>(std::clamp(pause.value_or(0), 0LL, kMaxPause_ms)));
  ++sim->served_streams;
  ++sim->active_streams;
  platform::traceOut("stream 0x%08x opened\n", static_cast<unsigned>(control->daemon_id));

  StreamOutput out;
  out.fd = fd;
  out.faults = faulty ? &faults : nullptr;
  // Adding the stream number gives each stream a different but repeatable pattern of pieces.
  out.random.seed(faults.random_seed + static_cast<std::uint32_t>(number));
  // Built once with the stream's daemon id and reused for every part.
  const std::string part_header = partHeader(control->daemon_id);
  bool ok = true;
  // With these faults the header block is held back and goes out with the first part; otherwise it
  // is sent now, and a failed send skips the loop but still unregisters below.
  if (out.faults && (faults.split_first_boundary || faults.random_pieces)) {
    out.pending = streamHeaderBlock();  // goes out with the first part
  } else {
    ok = sendAll(fd, streamHeaderBlock()) > 0;
  }

  std::vector<StreamCamera> cameras;
  // Time of the last part of any camera; with a pause set, no part goes out before last_sent +
  // pause_ms.
  Clock::time_point last_sent{};
  std::uint64_t parts = 0;
  std::size_t rotation = 0;
  bool stalled = false;
  std::vector<std::uint8_t> damaged;
  while (ok && !sim->stopping.load()) {
    StreamCamera* pick = nullptr;
    {
      std::unique_lock<std::mutex> lock(control->mutex);
      const auto now = Clock::now();
      // Resyncs after a control change, when the lists differ in length, or before the first part
      // so the request's own cameras are taken.
      if (control->changed || cameras.size() != control->cameras.size() || parts == 0) {
        syncCameras(*control, &cameras, now);
        control->changed = false;
      }
      // With no cameras the stream idles, waking at least every 200 ms to see an Add or a vanished
      // peer.
      if (cameras.empty()) {
        control->wake.wait_for(lock, kPollStep);
        lock.unlock();
        if (peerGone(fd)) break;
        continue;
      }
      // The camera that is due first; ties go round so that no camera starves.
      for (std::size_t k = 0; k < cameras.size(); ++k) {
        // Scanning from the rotation offset with a strict comparison lets the first camera in that
        // order win ties, and rotation moves on each part: with two cameras due at once, rotation
        // 0 picks camera index 0 and rotation 1 picks index 1.
        StreamCamera& c = cameras[(rotation + k) % cameras.size()];
        if (!pick || c.due < pick->due) pick = &c;
      }
      auto due = pick->due;
      // The pause spaces parts of any camera, and only after the first part.
      if (parts > 0) due = std::max(due, last_sent + milliseconds(control->pause_ms));
      if (due > now) {
        // After any wait the loop starts over: the control may have changed, and a resync replaces
        // the list that pick points into.
        control->wake.wait_until(lock, std::min(due, now + kPollStep));
        lock.unlock();
        if (peerGone(fd)) break;
        continue;
      }
    }
    ++rotation;
    // Holding the shared_ptr keeps this ring alive while its frame is sent; no ring for the camera
    // ends the stream.
    const std::shared_ptr<const CameraRing> ring = feedsRing(sim->feeds.get(), pick->number);
    if (!ring) break;
    const RingFrame& frame = ring->frames[pick->next_frame % ring->frames.size()];
    const CameraScenario& camera = scenario.cameras[static_cast<std::size_t>(pick->number - 1)];

    // After exactly N parts the stream closes instead of sending part N + 1; with
    // close_mid_record, about half of that part's bytes go out first.
    if (out.faults && faults.close_after_frames > 0 &&
        parts == static_cast<std::uint64_t>(faults.close_after_frames)) {
      if (faults.close_mid_record) {
        const std::string bytes = partBytes(part_header, frame.wire, stampNow());
        (void)sendAll(fd, bytes.data(), 62 + frame.wire.size() / 2);
      }
      break;
    }
    // The same stamp goes into the record and the send log, so a benchmark can match the two.
    const StampBytes stamp = stampNow();
    const std::int64_t sent_ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
            .count();
    // Parts are numbered from 1 for the damage faults, hence parts + 1.
    if (sendPart(&out, part_header, damagedOrNot(out.faults, parts + 1, frame.wire, &damaged),
                 stamp) < 0) {
      break;
    }
    // Logged only after a successful send.
    if (!sim->options.send_log_path.empty()) logSend(&sim->send_log, pick->number, stamp, sent_ns);
    ++parts;
    ++sim->frame_count;
    const auto now = Clock::now();
    last_sent = now;
    ++pick->next_frame;
    const milliseconds period =
        frame.delay_ms >= 0 ? milliseconds(frame.delay_ms) : framePeriod(camera);
    // The due time advances from the previous due time, not from now, so the average pace holds.
    pick->due += period;
    // Example: period 100 ms, due was 1000, now 1350: due becomes 1100, and 1100 + 100 < 1350, so
    // due resets to 1350 instead of sending three parts back to back.
    if (pick->due + period < now || period.count() == 0) pick->due = now;  // no bursts to catch up

    // The stall happens once per stream, after exactly N parts; afterwards every camera is due at
    // once.
    if (out.faults && faults.stall_after_frames > 0 && !stalled &&
        parts == static_cast<std::uint64_t>(faults.stall_after_frames)) {
      stalled = true;
      if (!pauseFor(sim, control.get(), milliseconds(faults.stall_ms))) break;
      for (StreamCamera& c : cameras) c.due = Clock::now();
    }
  }
  // Unregistered before the count drops, so control requests stop finding the stream first.
  unregisterStream(sim, control);
  --sim->active_streams;
  platform::traceOut("stream 0x%08x closed after %llu parts\n",
                     static_cast<unsigned>(control->daemon_id),
                     static_cast<unsigned long long>(parts));
}

// Answers 400 without AppKey or DaemonId, for an unknown action or for Set without PauseTime; 404
// when no stream matches; 200 otherwise. Every answer honours the zero Content-Length fault.
std::string serveControl(Simulator* sim, const HttpRequest& request) {
  const Scenario& scenario = sim->options.scenario;
  const bool zero = scenario.faults.zero_content_length;
  const std::string action = queryValue(request.query, "Action").value_or("");
  const auto app_key = parseInteger(queryValue(request.query, "AppKey").value_or(""));
  const auto daemon_id = parseInteger(queryValue(request.query, "DaemonId").value_or(""));
  if (!app_key || !daemon_id) return controlAnswer(400, "AppKey and DaemonId are needed", zero);
  if (action != "Add" && action != "Remove" && action != "Set") {
    return controlAnswer(400, "Unknown action", zero);
  }
  std::vector<int> cameras;
  long long pause_ms = 0;
  if (action == "Set") {
    const auto pause = parseInteger(queryValue(request.query, "PauseTime").value_or(""));
    if (!pause) return controlAnswer(400, "PauseTime is needed", zero);
    // Clamped to the same 0..10000 range as the stream request's PauseTime.
    pause_ms = std::clamp(*pause, 0LL, kMaxPause_ms);
  } else {
    // Add and Remove take a CameraId list; Set leaves it empty.
    cameras =
        parseCameraList(queryValue(request.query, "CameraId").value_or(""), scenario.camera_count);
  }
  // A daemon id of -1 (a client that has not seen a part yet) names every stream of the AppKey.
  std::vector<std::shared_ptr<StreamControl>> targets;
  {
    // Targets are copied under streams_mutex and changed afterwards under their own mutexes, so
    // the two locks are never held together here.
    std::lock_guard<std::mutex> lock(sim->streams_mutex);
    for (const auto& [id, control] : sim->streams) {
      // AppKey goes through the same uint32 cast as at registration, so a negative AppKey matches
      // the stream that registered with it.
      if (control->app_key != static_cast<std::uint32_t>(*app_key)) continue;
      if (*daemon_id != -1 && static_cast<long long>(id) != *daemon_id) continue;
      targets.push_back(control);
    }
  }
  if (targets.empty()) return controlAnswer(404, "No such stream", zero);
  for (const auto& control : targets) {
    {
      std::lock_guard<std::mutex> lock(control->mutex);
      std::vector<int>& list = control->cameras;
      if (action == "Add") {
        for (int c : cameras) {
          // Add skips cameras already listed and then sorts, so the list stays ascending.
          if (std::find(list.begin(), list.end(), c) == list.end()) list.push_back(c);
        }
        std::sort(list.begin(), list.end());
      } else if (action == "Remove") {
        // Remove ignores cameras that are not in the list.
        std::erase_if(list, [&](int c) {
          return std::find(cameras.begin(), cameras.end(), c) != cameras.end();
        });
      } else {
        control->pause_ms = static_cast<int>(pause_ms);
      }
      // Set for every action, so the writer resyncs its cameras and reads the new pause on its
      // next pass.
      control->changed = true;
    }
    // Wakes a writer that is waiting for a camera's due time or for a first camera.
    control->wake.notify_all();
  }
  // Counted once per request, however many streams it changed.
  ++sim->control_count;
  return controlAnswer(200, "OK", zero);
}

void serveMjpeg(Simulator* sim, int fd, const HttpRequest& request) {
  const Scenario& scenario = sim->options.scenario;
  const auto camera_number = parseInteger(queryValue(request.query, "camera").value_or("1"));
  // The camera defaults to 1; a non-numeric or out-of-range value gets a 404.
  if (!camera_number || *camera_number < 1 || *camera_number > scenario.camera_count) {
    if (sendAll(fd, pageAnswer("404 Not Found", "No such camera")) > 0) finishAnswer(fd, 500);
    return;
  }
  const int number = static_cast<int>(*camera_number);
  const CameraScenario& camera = scenario.cameras[static_cast<std::size_t>(number - 1)];
  if (sendAll(fd,
              "HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace;boundary=kv4rframe\r\n"
              "Cache-Control: no-cache\r\nConnection: close\r\n\r\n") < 0) {
    return;
  }
  // A browser view needs no more than 25 pictures a second, also from an unpaced camera.
  const milliseconds period = camera.fps > 0 ? framePeriod(camera) : milliseconds(40);
  // A private control that is never registered; it only lends pauseFor its mutex and condition, so
  // pauses end by time or by the server's stop.
  StreamControl waiter;
  std::size_t index = 0;
  while (!sim->stopping.load()) {
    const std::shared_ptr<const CameraRing> ring = feedsRing(sim->feeds.get(), number);
    if (!ring) break;
    // index cycles through the ring, wrapping modulo its size.
    const RingFrame& frame = ring->frames[index++ % ring->frames.size()];
    // The browser gets the frame's plain JPEG, not the wire record the frame stream sends.
    std::string bytes = "--kv4rframe\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                        std::to_string(frame.plain.size()) + "\r\n\r\n";
    const std::size_t at = bytes.size();
    bytes.append(reinterpret_cast<const char*>(frame.plain.data()), frame.plain.size());
    bytes += "\r\n";
    const StampBytes stamp = stampNow();
    // The stamp is written into this copy at kStampOffset of the JPEG; pictures too short for it
    // go out unchanged.
    if (frame.plain.size() >= kStampOffset + 8) {
      std::copy(stamp.bytes.begin(), stamp.bytes.end(), bytes.begin() + at + kStampOffset);
    }
    if (sendAll(fd, bytes) < 0) break;
    const milliseconds delay = frame.delay_ms >= 0 ? milliseconds(frame.delay_ms) : period;
    if (!pauseFor(sim, &waiter, delay)) break;
    // Checked after each pause, so the view ends soon after the browser leaves even between sends.
    if (peerGone(fd)) break;
  }
}

}  // namespace kv4r::sim
