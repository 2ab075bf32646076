// The figure groups of e2e_bench (see e2e_main.cpp for what each measures).
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/e2e/bounded_relay.h"
#include "bench/e2e/child_process.h"
#include "bench/e2e/e2e_context.h"
#include "bench/e2e/sim_process.h"

namespace kv4r::bench {
namespace {

namespace fs = std::filesystem;

constexpr int kCameras = 4;
// The pane size of vidlet's window (800 x 640, four panes): the size ffplay shows its camera in.
constexpr int kPaneWidth = 396;
constexpr int kPaneHeight = 270;

// Long and short runs of one program: what a unit of work (a frame, a GiB) costs beyond the
// start-up that both runs share.
struct Series {
  std::vector<double> cpu_long, cpu_short, units_long, units_short;

  // CPU seconds per unit between the medians of the short and the long runs; 0 when unusable.
  [[nodiscard]] double cpuPerUnit() const {
    const double cpu = median(cpu_long) - median(cpu_short);
    const double frames = median(units_long) - median(units_short);
    return frames > 0 && cpu > 0 ? cpu / frames : 0;
  }
};

void note(const char* format, ...) __attribute__((format(printf, 1, 2)));
void note(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::fputs("e2e: ", stderr);
  std::vfprintf(stderr, format, args);
  std::fputc('\n', stderr);
  va_end(args);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The sum over the lines of `text` that start with `prefix` of the number that follows `marker`.
long long sumAfter(const std::string& text, const std::string& prefix, const std::string& marker) {
  long long sum = 0;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind(prefix, 0) != 0) continue;
    const std::size_t at = line.find(marker);
    if (at != std::string::npos) sum += std::atoll(line.c_str() + at + marker.size());
  }
  return sum;
}

std::string mjpegUrl(const SimProcess& sim, int camera) {
  return sim.url + "mjpeg?camera=" + std::to_string(camera);
}

// ffmpeg decoding camera `camera` of `sim` for `frames` frames, as a user runs it on one stream;
// `picture` adds the conversion to the picture the live view makes (bottom-up BGR).
std::vector<std::string> ffmpegDecode(const SimProcess& sim, int camera, int frames, bool picture) {
  std::vector<std::string> args = {"ffmpeg",    "-nostdin",
                                   "-v",        "error",
                                   "-threads",  "1",
                                   "-f",        "mpjpeg",
                                   "-i",        mjpegUrl(sim, camera),
                                   "-frames:v", std::to_string(frames)};
  if (picture) args.insert(args.end(), {"-pix_fmt", "bgr24", "-vf", "vflip"});
  args.insert(args.end(), {"-f", "null", "-"});
  return args;
}

std::vector<std::vector<std::string>> perCamera(
    const std::function<std::vector<std::string>(int)>& command) {
  std::vector<std::vector<std::string>> commands;
  for (int camera = 1; camera <= kCameras; ++camera) commands.push_back(command(camera));
  return commands;
}

double maxOf(const std::vector<double>& values) {
  return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

}  // namespace

// --- live: the session and the decoder against ffmpeg and plain decoding ---

namespace {

// One rate of the live decode: ours, ffmpeg and ffmpeg with our picture in alternation, long runs
// of `long_frames` per camera and short ones, and `with_plain` the plain decoding from memory in
// each round. Rows named `prefix`_...; false when a program failed.
bool liveDecodeAt(E2e& e2e, const SimProcess& sim, int long_frames, bool with_plain,
                  const std::string& prefix) {
  const E2ePlan& plan = e2e.plan;
  Series ours, native, picture;
  std::vector<double> plain, ffmpeg_rss;
  const std::string out = e2e.file("e2e_live.txt");
  for (int round = 0; round < plan.rounds; ++round) {
    note("%s: round %d of %d", prefix.c_str(), round + 1, plan.rounds);
    for (const bool long_run : {true, false}) {
      const int frames = long_run ? long_frames : plan.short_frames;
      const double timeout_s = 30 + frames / 10.0;
      const ChildResult run = runChild({e2e.own_dir + "/e2e_live", simAddress(sim), "--frames",
                                        std::to_string(kCameras * frames)},
                                       timeout_s, {}, out);
      const long long decoded = sumAfter(readFile(out), "decoded", "decoded ");
      if (!run.exited || run.status != 0 || decoded <= 0) {
        note("%s: e2e_live failed (status %d)", prefix.c_str(), run.status);
        return false;
      }
      (long_run ? ours.cpu_long : ours.cpu_short).push_back(run.cpu_s);
      (long_run ? ours.units_long : ours.units_short).push_back(static_cast<double>(decoded));
      note("%s: e2e_live %lld frames, %.3f cpu-s", prefix.c_str(), decoded, run.cpu_s);
      for (Series* peer : {&native, &picture}) {
        const bool bgr = peer == &picture;
        const GroupResult group = runGroup(
            perCamera([&](int c) { return ffmpegDecode(sim, c, frames, bgr); }), timeout_s);
        if (!group.ok) {
          note("%s: ffmpeg failed", prefix.c_str());
          return false;
        }
        (long_run ? peer->cpu_long : peer->cpu_short).push_back(group.cpu_s);
        (long_run ? peer->units_long : peer->units_short).push_back(kCameras * frames);
        note("%s: ffmpeg%s %d frames, %.3f cpu-s", prefix.c_str(), bgr ? " bgr24 vflip" : "",
             kCameras * frames, group.cpu_s);
        if (long_run && !bgr) ffmpeg_rss.push_back(maxOf(group.peak_rss_mb));
      }
    }
    if (with_plain) plain.push_back(plainDecodeCpuPerFrame(e2e.frames, 0.5));
  }
  if (with_plain) e2e.plain_decode_ms = median(plain) * 1e3;
  if (e2e.ffmpeg_rss_mb == 0) e2e.ffmpeg_rss_mb = median(ffmpeg_rss);
  const double ours_s = ours.cpuPerUnit();
  emit(makeRow(prefix + "_cpu_per_1000_frames_vs_ffmpeg", ours_s * 1e3, "cpu-s",
               native.cpuPerUnit() * 1e3, Bound::AtMost, 1.0));
  emit(makeRow(prefix + "_cpu_per_1000_frames_vs_ffmpeg_bgr_vflip", ours_s * 1e3, "cpu-s",
               picture.cpuPerUnit() * 1e3, Bound::AtMost, 0.85));
  if (with_plain) {
    emit(makeRow(prefix + "_vs_plain_decode", ours_s > 0 ? 1 / ours_s : 0, "frames/cpu-s",
                 median(plain) > 0 ? 1 / median(plain) : 0, Bound::AtLeast, 0.90));
  }
  return true;
}

}  // namespace

void runLiveDecode(E2e& e2e) {
  // First at the cameras' full rate: as fast as each client takes the pictures (/mjpeg paces
  // them at 1 ms), so that ours, ffmpeg and the plain decoding all decode back to back. Then at
  // the 30 frames a second of the cameras users have, where every decode starts with cold caches:
  // against ffmpeg only, as plain decoding from memory has no pace of its own.
  for (const bool full_rate : {true, false}) {
    SimProcess sim;
    if (!startSim(e2e.program("kv4r_sim"), full_rate ? e2e.scenario_flat : e2e.scenario_30, 0, "",
                  &sim)) {
      note("live: kv4r_sim does not start");
      return;
    }
    if (e2e.frames.empty()) {
      for (int camera = 1; camera <= kCameras; ++camera) {
        Frames f = fetchMjpegParts(sim.port, camera, 8);
        e2e.frames.insert(e2e.frames.end(), f.begin(), f.end());
      }
      if (e2e.frames.size() != 8 * kCameras) {
        note("live: the cameras' pictures cannot be read");
        e2e.frames.clear();
        stopSim(&sim);
        return;
      }
    }
    const bool ok = full_rate
                        ? liveDecodeAt(e2e, sim, e2e.plan.decode_frames, true, "live_decode")
                        : liveDecodeAt(e2e, sim, e2e.plan.live_frames, false, "live_decode_30fps");
    stopSim(&sim);
    if (!ok) return;
  }
}

// --- screen: vidlet under Xvfb against ffplay ---

namespace {

// ffplay's frames dropped: the last "fd=" of its status lines.
long long droppedFrames(const std::string& status) {
  const std::size_t at = status.rfind("fd=");
  return at == std::string::npos ? 0 : std::atoll(status.c_str() + at + 3);
}

}  // namespace

void runOnScreen(E2e& e2e) {
  if (e2e.display.empty()) return;
  const E2ePlan& plan = e2e.plan;
  SimProcess sim;
  if (!startSim(e2e.program("kv4r_sim"), e2e.scenario_30, 0, "", &sim)) {
    note("screen: kv4r_sim does not start");
    return;
  }
  const std::vector<std::string> env = {"DISPLAY=" + e2e.display, "QT_QPA_PLATFORM=xcb"};
  Series vidlet, ffplay;
  std::vector<double> vidlet_rss;
  const std::string out = e2e.file("vidlet.txt");
  bool ok = true;
  for (int round = 0; ok && round < plan.rounds; ++round) {
    note("screen: round %d of %d", round + 1, plan.rounds);
    for (const bool long_run : {true, false}) {
      const int frames = long_run ? plan.live_frames : plan.short_frames;
      const double timeout_s = 60 + frames / 10.0;
      const ChildResult run =
          runChild({e2e.program("vidlet"), simAddress(sim), "--settings", "/dev/null",
                    "--screenshot", e2e.file("shot.png"), "--after-frames", std::to_string(frames)},
                   timeout_s, env, out);
      const long long painted = sumAfter(readFile(out), "camera ", "decoded, ");
      if (!run.exited || run.status != 0 || painted <= 0) {
        note("screen: vidlet failed (status %d)", run.status);
        ok = false;
        break;
      }
      (long_run ? vidlet.cpu_long : vidlet.cpu_short).push_back(run.cpu_s);
      (long_run ? vidlet.units_long : vidlet.units_short).push_back(painted);
      if (long_run) vidlet_rss.push_back(run.peak_rss_mb);
      note("screen: vidlet %lld pictures painted, %.3f cpu-s, %.1f MB", painted, run.cpu_s,
           run.peak_rss_mb);

      // ffplay per camera, each through a relay that ends its input after `frames` pictures.
      std::vector<std::unique_ptr<BoundedRelay>> relays;
      std::vector<std::vector<std::string>> commands;
      std::vector<std::string> status_files;
      for (int camera = 1; camera <= kCameras; ++camera) {
        relays.push_back(std::make_unique<BoundedRelay>(sim.port, frames));
        commands.push_back({"ffplay", "-hide_banner", "-loglevel", "error", "-stats", "-autoexit",
                            "-an", "-threads", "1", "-x", std::to_string(kPaneWidth), "-y",
                            std::to_string(kPaneHeight), "-window_title",
                            "camera " + std::to_string(camera), "-f", "mpjpeg",
                            "http://127.0.0.1:" + std::to_string(relays.back()->port()) +
                                "/mjpeg?camera=" + std::to_string(camera)});
        status_files.push_back(e2e.file("ffplay" + std::to_string(camera) + ".txt"));
      }
      const GroupResult group =
          runGroup(commands, timeout_s, {"DISPLAY=" + e2e.display}, status_files);
      long long shown = 0;
      for (std::size_t i = 0; i < relays.size(); ++i) {
        shown += relays[i]->passed() - droppedFrames(readFile(status_files[i]));
      }
      relays.clear();
      if (!group.ok || shown <= 0) {
        note("screen: ffplay failed");
        ok = false;
        break;
      }
      (long_run ? ffplay.cpu_long : ffplay.cpu_short).push_back(group.cpu_s);
      note("screen: ffplay %lld pictures shown, %.3f cpu-s", shown, group.cpu_s);
      (long_run ? ffplay.units_long : ffplay.units_short).push_back(static_cast<double>(shown));
    }
  }
  stopSim(&sim);
  if (ok) {
    emit(makeRow("on_screen_cpu_ms_per_shown_frame_vs_ffplay", vidlet.cpuPerUnit() * 1e3, "cpu-ms",
                 ffplay.cpuPerUnit() * 1e3, Bound::AtMost, 1.0));
  }
  if (!vidlet_rss.empty() && e2e.ffmpeg_rss_mb > 0) {
    emit(makeRow("vidlet_peak_rss_per_camera_vs_ffmpeg", median(vidlet_rss) / kCameras, "MB",
                 e2e.ffmpeg_rss_mb, Bound::AtMost, 1.0));
  }
}

// --- timing: latency, start-up and reconnection of vidlet ---

namespace {

struct TimingLine {
  char kind = 0;  // 's'end, 'w' swap, 'p'aint
  int camera = 0;
  std::string stamp;
  std::int64_t ns = 0;
};

std::vector<TimingLine> readTimingLines(const std::string& path) {
  std::vector<TimingLine> lines;
  std::ifstream in(path);
  std::string word;
  while (in >> word) {
    TimingLine t;
    if (word == "send" || word == "swap") {
      t.kind = word == "send" ? 's' : 'w';
      in >> t.camera >> t.stamp >> t.ns;
    } else if (word == "paint") {
      t.kind = 'p';
      in >> t.camera >> t.ns;
    } else {
      break;
    }
    if (!in) break;
    lines.push_back(t);
  }
  return lines;
}

// The first paint in `path` of a picture swapped in after `after_ns`, waiting up to `wait_s`; 0
// when none comes. (A pane may repaint the picture it had before.)
std::int64_t waitForNewPicture(const std::string& path, std::int64_t after_ns, double wait_s) {
  const std::int64_t deadline = monotonicNs() + static_cast<std::int64_t>(wait_s * 1e9);
  while (monotonicNs() < deadline) {
    std::int64_t swapped = 0;
    int camera = 0;
    for (const TimingLine& t : readTimingLines(path)) {
      if (t.kind == 'w' && t.ns > after_ns && swapped == 0) {
        swapped = t.ns;
        camera = t.camera;
      }
      if (t.kind == 'p' && swapped > 0 && t.camera == camera && t.ns >= swapped) return t.ns;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return 0;
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5)];
}

}  // namespace

void runTiming(E2e& e2e) {
  if (e2e.display.empty()) return;
  const E2ePlan& plan = e2e.plan;
  std::vector<double> latencies_ms, startup_ms, reconnect_ms, ffmpeg_startup_ms;
  std::map<int, std::vector<double>> camera_latencies_ms;
  for (int run = 0; run < plan.timing_runs; ++run) {
    note("timing: run %d of %d", run + 1, plan.timing_runs);
    const std::string send_log = e2e.file("send" + std::to_string(run) + ".log");
    const std::string timing_log = e2e.file("timing" + std::to_string(run) + ".log");
    SimProcess sim;
    if (!startSim(e2e.program("kv4r_sim"), e2e.scenario_30, 0, send_log, &sim)) {
      note("timing: kv4r_sim does not start");
      return;
    }
    const int port = sim.port;
    const Child vidlet = startChild({e2e.program("vidlet"), simAddress(sim), "--settings",
                                     "/dev/null", "--timing-log", timing_log},
                                    {"DISPLAY=" + e2e.display, "QT_QPA_PLATFORM=xcb"});
    const std::int64_t first_paint = waitForNewPicture(timing_log, 0, 20);
    // Windows of the run whose swaps are not steady streaming: the first second, and from each
    // cut to a second after the next picture.
    std::vector<std::pair<std::int64_t, std::int64_t>> unsteady = {{0, first_paint + 1000000000}};
    if (first_paint > 0) {
      startup_ms.push_back(static_cast<double>(first_paint - vidlet.start_ns) / 1e6);
      std::this_thread::sleep_for(std::chrono::duration<double>(1 + plan.latency_s));
      for (int cut = 0; cut < plan.cuts; ++cut) {
        // A cut: the server is gone at once. (A server that shuts down in order can take a
        // reconnection's stream request and then fail its model check, after which the session
        // waits 5 s by design.)
        const std::int64_t cut_ns = monotonicNs();
        killSim(&sim);
        // Long enough for the session's retries to reach their longest pause.
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        if (!startSim(e2e.program("kv4r_sim"), e2e.scenario_30, port, send_log, &sim)) {
          note("timing: kv4r_sim does not come back on port %d", port);
          break;
        }
        const std::int64_t back = waitForNewPicture(timing_log, sim.ready_ns, 10);
        if (back == 0) {
          note("timing: no picture after the server's return");
          break;
        }
        reconnect_ms.push_back(static_cast<double>(back - sim.ready_ns) / 1e6);
        unsteady.push_back({cut_ns, back + 1000000000});
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      }
    } else {
      note("timing: vidlet showed no picture");
    }
    ::kill(vidlet.pid, SIGTERM);
    (void)waitChild(vidlet, 20);
    stopSim(&sim);

    // A record is known by its camera and time stamp; stamps that two sends share are left out.
    std::map<std::string, std::int64_t> sent;
    std::map<std::string, int> times_sent;
    for (const TimingLine& t : readTimingLines(send_log)) {
      if (t.kind != 's') continue;
      const std::string key = std::to_string(t.camera) + ":" + t.stamp;
      sent[key] = t.ns;
      ++times_sent[key];
    }
    for (const TimingLine& t : readTimingLines(timing_log)) {
      if (t.kind != 'w') continue;
      const bool steady = std::none_of(unsteady.begin(), unsteady.end(), [&](const auto& w) {
        return t.ns >= w.first && t.ns <= w.second;
      });
      const std::string key = std::to_string(t.camera) + ":" + t.stamp;
      const auto it = sent.find(key);
      if (steady && it != sent.end() && times_sent[key] == 1) {
        latencies_ms.push_back(static_cast<double>(t.ns - it->second) / 1e6);
        camera_latencies_ms[t.camera].push_back(latencies_ms.back());
      }
    }
    // The peer's start-up: ffmpeg from its start to its first decoded frame (and its exit).
    SimProcess probe_sim;
    if (startSim(e2e.program("kv4r_sim"), e2e.scenario_30, 0, "", &probe_sim)) {
      for (int i = 0; i < plan.rounds; ++i) {
        const ChildResult r = runChild(ffmpegDecode(probe_sim, 1, 1, false), 30);
        if (r.exited && r.status == 0) ffmpeg_startup_ms.push_back(r.wall_s * 1e3);
      }
      stopSim(&probe_sim);
    }
  }
  note("timing: %zu latency samples, %zu start-ups, %zu reconnections", latencies_ms.size(),
       startup_ms.size(), reconnect_ms.size());
  for (const auto& [camera, values] : camera_latencies_ms) {
    note("timing: camera %d: latency p50 %.2f ms, p99 %.2f ms", camera, percentile(values, 0.5),
         percentile(values, 0.99));
  }
  if (!reconnect_ms.empty())
    note("timing: reconnections %s",
         [&] {
           std::string text;
           for (double ms : reconnect_ms) text += std::to_string(static_cast<int>(ms)) + " ms ";
           return text;
         }()
             .c_str());
  if (!latencies_ms.empty() && e2e.plain_decode_ms > 0) {
    emit(makeRow("latency_send_to_pane_p50", percentile(latencies_ms, 0.50), "ms",
                 e2e.plain_decode_ms, Bound::AtMost, 2.0, true));
    emit(makeRow("latency_send_to_pane_p99", percentile(latencies_ms, 0.99), "ms",
                 e2e.plain_decode_ms, Bound::AtMost, 8.0, true));
  }
  if (!startup_ms.empty() && !ffmpeg_startup_ms.empty()) {
    e2e.vidlet_startup_ms = median(startup_ms);
    emit(makeRow("vidlet_start_to_first_picture_vs_ffmpeg", e2e.vidlet_startup_ms, "ms",
                 median(ffmpeg_startup_ms), Bound::AtMost, 300, true));
  }
  if (!reconnect_ms.empty() && e2e.vidlet_startup_ms > 0) {
    emit(makeRow("reconnect_to_next_picture_vs_start", median(reconnect_ms), "ms",
                 e2e.vidlet_startup_ms, Bound::AtMost, 1500, true));
  }
}

// --- record: kv4r_rec against ffmpeg -c copy ---

void runRecording(E2e& e2e) {
  const E2ePlan& plan = e2e.plan;
  SimProcess sim;
  if (!startSim(e2e.program("kv4r_sim"), e2e.scenario_flat, 0, "", &sim)) {
    note("record: kv4r_sim does not start");
    return;
  }
  const std::string dir = e2e.file("rec");
  const std::string out = e2e.file("kv4r_rec.txt");
  Series ours, peer;
  std::vector<double> rec_rss;
  bool ok = true;
  for (int round = 0; ok && round < plan.rounds; ++round) {
    note("record: round %d of %d", round + 1, plan.rounds);
    for (const bool long_run : {true, false}) {
      const int frames = long_run ? plan.rec_frames : plan.rec_short;
      std::error_code ignored;
      fs::remove_all(dir, ignored);
      fs::create_directories(dir, ignored);
      const ChildResult run =
          runChild({e2e.program("kv4r_rec"), simAddress(sim), "--vrx", dir + "/cam%c.vrx", "--avi",
                    dir + "/cam%c.avi", "--frames", std::to_string(frames)},
                   120, {}, out);
      const long long delivered = sumAfter(readFile(out), "camera ", ": ");
      if (!run.exited || run.status != 0 || delivered <= 0) {
        note("record: kv4r_rec failed (status %d)", run.status);
        ok = false;
        break;
      }
      (long_run ? ours.cpu_long : ours.cpu_short).push_back(run.cpu_s);
      (long_run ? ours.units_long : ours.units_short).push_back(static_cast<double>(delivered));
      if (long_run) rec_rss.push_back(run.peak_rss_mb);
      note("record: kv4r_rec %lld frames, %.3f cpu-s, %.1f MB", delivered, run.cpu_s,
           run.peak_rss_mb);
      fs::remove_all(dir, ignored);
      fs::create_directories(dir, ignored);
      const int per_camera = frames / kCameras;
      const GroupResult group =
          runGroup(perCamera([&](int c) {
                     return std::vector<std::string>{"ffmpeg",
                                                     "-nostdin",
                                                     "-v",
                                                     "error",
                                                     "-y",
                                                     "-f",
                                                     "mpjpeg",
                                                     "-i",
                                                     mjpegUrl(sim, c),
                                                     "-c",
                                                     "copy",
                                                     "-frames:v",
                                                     std::to_string(per_camera),
                                                     dir + "/ffmpeg" + std::to_string(c) + ".avi"};
                   }),
                   120);
      if (!group.ok) {
        note("record: ffmpeg failed");
        ok = false;
        break;
      }
      (long_run ? peer.cpu_long : peer.cpu_short).push_back(group.cpu_s);
      note("record: ffmpeg -c copy %d frames, %.3f cpu-s", kCameras * per_camera, group.cpu_s);
      (long_run ? peer.units_long : peer.units_short).push_back(kCameras * per_camera);
    }
  }
  stopSim(&sim);
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  if (ok) {
    const double ours_s = ours.cpuPerUnit();
    const double peer_s = peer.cpuPerUnit();
    emit(makeRow("recording_frames_per_cpu_s_vs_ffmpeg_copy", ours_s > 0 ? 1 / ours_s : 0,
                 "frames/cpu-s", peer_s > 0 ? 1 / peer_s : 0, Bound::AtLeast, 1.0));
  }
  if (!rec_rss.empty() && e2e.ffmpeg_rss_mb > 0) {
    emit(makeRow("kv4r_rec_peak_rss_per_camera_vs_ffmpeg", median(rec_rss) / kCameras, "MB",
                 e2e.ffmpeg_rss_mb, Bound::AtMost, 1.0));
  }
}

// --- clip: vrxtool index and export ---

namespace {

// Writes a clip of at least `bytes` from `records` (kv4r_sim's records), each copy with its own
// time stamp, ten a second. Its size, or 0 when it cannot be written.
std::int64_t writeClip(const std::string& path, const Frames& records, std::int64_t bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::int64_t written = 0;
  std::vector<std::uint8_t> record;
  for (std::int64_t i = 0; written < bytes && out; ++i) {
    record = records[static_cast<std::size_t>(i) % records.size()];
    if (record.size() < 40) return 0;
    const std::int64_t cs = 7 * 360000 + i * 10;  // from 07:00:00 on a fixed day
    const std::uint8_t stamp[8] = {0x07,
                                   0xD4,
                                   5,
                                   6,
                                   static_cast<std::uint8_t>(cs / 360000 % 24),
                                   static_cast<std::uint8_t>(cs / 6000 % 60),
                                   static_cast<std::uint8_t>(cs / 100 % 60),
                                   static_cast<std::uint8_t>(cs % 100)};
    std::memcpy(record.data() + 32, stamp, sizeof stamp);
    out.write(reinterpret_cast<const char*>(record.data()),
              static_cast<std::streamsize>(record.size()));
    written += static_cast<std::int64_t>(record.size());
  }
  out.close();
  return out ? written : 0;
}

}  // namespace

void runClipWork(E2e& e2e) {
  const E2ePlan& plan = e2e.plan;
  if (e2e.frames.empty()) {
    note("clip: no pictures to make a clip of");
    return;
  }
  // The large clip, and a small one of the same records whose runs measure what each program
  // costs beside the clip (its start, the output's creation).
  const std::string clips[2] = {e2e.file("large.vrx"), e2e.file("small.vrx")};
  note("clip: writing %lld MiB", static_cast<long long>(plan.clip_bytes >> 20));
  const std::int64_t sizes[2] = {writeClip(clips[0], e2e.frames, plan.clip_bytes),
                                 writeClip(clips[1], e2e.frames, 1)};
  if (sizes[0] == 0 || sizes[1] == 0) {
    note("clip: cannot write the clips");
    return;
  }
  const std::string exported = e2e.file("export.avi");
  const std::string remuxed = e2e.file("ffmpeg.avi");
  auto read = [](const std::string& clip) {
    return std::vector<std::string>{"dd", "if=" + clip, "of=/dev/null", "bs=1M", "status=none"};
  };
  (void)runChild(read(clips[0]), 120);  // into the page cache, as a clip just recorded is
  // Per clip size: index, read, export, remux.
  Series index, whole, exporting, remuxing;
  bool ok = true;
  for (int round = 0; ok && round < plan.clip_rounds; ++round) {
    note("clip: round %d of %d", round + 1, plan.clip_rounds);
    for (int c = 0; ok && c < 2; ++c) {
      const std::string& clip = clips[c];
      std::error_code ignored;
      const ChildResult indexed = runChild({e2e.program("vrxtool"), "index", clip}, 120);
      fs::remove(fs::path(clip).replace_extension(".lst"), ignored);
      const ChildResult read_run = runChild(read(clip), 120);
      const ChildResult exported_run =
          runChild({e2e.program("vrxtool"), "export", clip, exported}, 300);
      fs::remove(exported, ignored);
      const ChildResult remuxed_run = runChild({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f",
                                                "mjpeg", "-i", clip, "-c", "copy", remuxed},
                                               300);
      fs::remove(remuxed, ignored);
      const ChildResult* runs[] = {&indexed, &read_run, &exported_run, &remuxed_run};
      Series* series[] = {&index, &whole, &exporting, &remuxing};
      for (int i = 0; i < 4; ++i) {
        ok = ok && runs[i]->exited && runs[i]->status == 0;
        (c == 0 ? series[i]->cpu_long : series[i]->cpu_short).push_back(runs[i]->cpu_s);
        (c == 0 ? series[i]->units_long : series[i]->units_short)
            .push_back(static_cast<double>(sizes[c]) / (1 << 30));
      }
      if (c == 0) {
        note("clip: index %.3f, read %.3f, export %.3f, ffmpeg %.3f cpu-s", indexed.cpu_s,
             read_run.cpu_s, exported_run.cpu_s, remuxed_run.cpu_s);
      }
    }
    if (!ok) note("clip: a run failed");
  }
  std::error_code ignored;
  for (const std::string& clip : clips) fs::remove(clip, ignored);
  if (!ok) return;
  // CPU seconds per GiB of clip.
  emit(makeRow("vrxtool_index_cpu_vs_sequential_read", index.cpuPerUnit(), "cpu-s/GiB",
               whole.cpuPerUnit(), Bound::AtMost, 0.3));
  emit(makeRow("vrxtool_export_cpu_vs_ffmpeg_copy", exporting.cpuPerUnit(), "cpu-s/GiB",
               remuxing.cpuPerUnit(), Bound::AtMost, 0.5));
}

}  // namespace kv4r::bench
