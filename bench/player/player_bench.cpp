// Player engine benchmarks. Cases:
//   BM_TurboJpegDecode   baseline: the clip's records decoded from memory by TurboJPEG into
//                        bottom-up BGR rows (frames per second).
//   BM_PlaybackX10       the worker playing the same 704 x 480 clip at x10 (no pacing), each record
//                        read from the clip file and decoded by DecodeJpegToDib in the frame
//                        callback (frames per second).
//   BM_PacingX1          300 records (100 in quick runs) at irregular capture intervals played at
//                        x1.0 with the real clock: mean absolute error (ms) of the intervals
//                        between frame callbacks against the capture intervals.
//   BM_PacingSleep       baseline: a plain thread that sleeps until each of the same capture times
//                        and decodes the record there: what this machine's timers allow.
//   BM_DecodeJpegToDib   the same records decoded by the player's own decoder (frames per second).
//   BM_ViewPlaybackX10   the player's window on the offscreen platform playing the clip at x10:
//                        the view decodes each record and the window thread draws what it can
//                        (records shown per second).
//   BM_IndexInWindow     opening a clip of 1 GiB (128 MiB in quick runs) in the window: the index
//                        written beside it with the status bar's progress shown (seconds).
//   BM_VrxtoolIndex      baseline: `vrxtool index` on the same clip (seconds).
// Figures: playback_x10_fps = BM_PlaybackX10 / BM_TurboJpegDecode (fps, goal >= 0.9);
//          view_playback_x10 = BM_ViewPlaybackX10 / BM_DecodeJpegToDib (fps, goal >= 0.85);
//          index_in_window = BM_IndexInWindow / BM_VrxtoolIndex (time, goal <= 1.1);
//          pacing_x1_error  = mean absolute error (goal <= 2 ms) against BM_PacingSleep's.
// The clips live in a temporary folder of the run, removed at exit.
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QTimer>

#include "bench/bench_support.h"
#include "formats/frame_record.h"
#include "formats/record_builder.h"
#include "platform/message_boxes.h"
#include "player/clip_player.h"
#include "player/jpeg_decoder.h"
#include "player/window/main_frame.h"

namespace {

using namespace kv4r;

constexpr int kWidth = 704;
constexpr int kHeight = 480;
constexpr int kPlaybackRecords = 120;
const int kPacingRecords = bench::quick() ? 100 : 300;
const std::int64_t kLargeClipBytes = std::int64_t{bench::quick() ? 128 : 1024} << 20;
constexpr std::int64_t kFirstStamp = 1083827289;  // 2004-05-06 07:08:09 UTC

// A synthetic camera picture: gradients and a moving checkerboard, blue-green-red rows.
std::vector<std::uint8_t> pictureBgr(int seed) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(kWidth) * kHeight * 3);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      std::uint8_t* px = &pixels[(static_cast<std::size_t>(y) * kWidth + x) * 3];
      px[0] = static_cast<std::uint8_t>((x + seed * 5) & 0xFF);
      px[1] = static_cast<std::uint8_t>((y * 2 + seed * 3) & 0xFF);
      px[2] = static_cast<std::uint8_t>((((x + seed * 4) / 32 + y / 32) % 2) ? 210 : 30);
    }
  }
  return pixels;
}

std::vector<std::uint8_t> encodeJpeg(const std::vector<std::uint8_t>& bgr) {
  return bench::encodeBgrJpeg(bgr, kWidth, kHeight, 80);
}

// A clip of `count` records with the given capture offsets (hundredths since the first stamp).
struct BenchClip {
  std::filesystem::path path;
  std::vector<std::vector<std::uint8_t>> records;
};

// The folder of this run's clips and of the indexes written beside them; removed at exit (it is
// made before the clips that live in it, so it goes after them).
const std::filesystem::path& scratchDir() {
  static const struct Scratch {
    std::filesystem::path path;
    Scratch() {
      std::string pattern =
          (std::filesystem::temp_directory_path() / "kv4r-player-bench-XXXXXX").string();
      if (mkdtemp(pattern.data()) != nullptr) path = pattern;
    }
    ~Scratch() {
      std::error_code ignored;
      if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
  } scratch;
  return scratch.path;
}

BenchClip makeClip(const std::string& name, const std::vector<std::int64_t>& offsets_cs) {
  BenchClip clip;
  clip.path = scratchDir() / ("kv4r_player_bench_" + name + ".vrx");
  std::vector<std::vector<std::uint8_t>> pictures;
  for (int seed = 0; seed < 8; ++seed) pictures.push_back(encodeJpeg(pictureBgr(seed)));
  std::ofstream out(clip.path, std::ios::binary | std::ios::trunc);
  for (std::size_t i = 0; i < offsets_cs.size(); ++i) {
    formats::RecordSpec spec;
    spec.server_name = "Bench";
    spec.camera_name = "Cam";
    const std::int64_t cs = kFirstStamp * 100 + offsets_cs[i];
    formats::setRecordStamp(&spec, cs / 100, static_cast<int>(cs % 100));
    std::vector<std::uint8_t> record;
    if (formats::buildFrameRecord(spec, pictures[i % pictures.size()], &record) <= 0) {
      std::fprintf(stderr, "bench record cannot be built\n");
      std::abort();
    }
    out.write(reinterpret_cast<const char*>(record.data()),
              static_cast<std::streamsize>(record.size()));
    clip.records.push_back(std::move(record));
  }
  return clip;
}

const BenchClip& playbackClip() {
  static const BenchClip clip = [] {
    std::vector<std::int64_t> offsets;
    for (int i = 0; i < kPlaybackRecords; ++i) offsets.push_back(i * 4);
    return makeClip("x10", offsets);
  }();
  return clip;
}

// Counts the worker's idle reports so the benchmark can wait for the end of play.
struct IdleWaiter {
  std::mutex mutex;
  std::condition_variable changed;
  int idle = 0;

  player::StatusCallback callback() {
    return [this](int code, std::int64_t) {
      if (code == player::kStatusIdle) {
        std::lock_guard lock(mutex);
        ++idle;
        changed.notify_all();
      }
      return 1;
    };
  }
  void waitFor(int count) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return idle >= count; });
  }
};

void BM_TurboJpegDecode(benchmark::State& state) {
  const BenchClip& clip = playbackClip();
  std::vector<std::uint8_t> pixels(player::kPictureBufferBytes);
  tjhandle handle = tjInitDecompress();
  std::int64_t frames = 0;
  for (auto _ : state) {
    for (const auto& record : clip.records) {
      if (tjDecompress2(handle, record.data(), record.size(), pixels.data(), kWidth, 0, kHeight,
                        TJPF_BGR, TJFLAG_BOTTOMUP) != 0) {
        state.SkipWithError("TurboJPEG cannot decode a record");
        break;
      }
      ++frames;
    }
    benchmark::DoNotOptimize(pixels.data());
  }
  tjDestroy(handle);
  state.counters["fps"] =
      benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TurboJpegDecode)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(bench::minTime(1.0));

void BM_DecodeJpegToDib(benchmark::State& state) {
  const BenchClip& clip = playbackClip();
  std::vector<std::uint8_t> pixels(player::kPictureBufferBytes);
  std::int64_t frames = 0;
  for (auto _ : state) {
    for (const auto& record : clip.records) {
      int width = 0;
      int height = 0;
      if (player::DecodeJpegToDib(record.data(), static_cast<int>(record.size()), pixels.data(),
                                  player::kPictureBufferBytes, &width, &height) != 0) {
        state.SkipWithError("a record did not decode");
        break;
      }
      ++frames;
    }
    benchmark::DoNotOptimize(pixels.data());
  }
  state.counters["fps"] =
      benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeJpegToDib)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(bench::minTime(1.0));

void BM_PlaybackX10(benchmark::State& state) {
  const BenchClip& clip = playbackClip();
  std::vector<std::uint8_t> pixels(player::kPictureBufferBytes);
  std::int64_t frames = 0;
  bool decode_failed = false;
  auto frame = [&](const std::uint8_t* record, int length, int) {
    int width = 0;
    int height = 0;
    if (player::DecodeJpegToDib(record, length, pixels.data(), player::kPictureBufferBytes, &width,
                                &height) != 0) {
      decode_failed = true;
    }
    ++frames;
  };
  IdleWaiter waiter;
  player::ClipPlayerPtr clip_player(
      player::ClipPlayerOpen(clip.path.string(), frame, waiter.callback()));
  if (!clip_player) {
    state.SkipWithError("clip cannot be opened");
    return;
  }
  waiter.waitFor(1);
  (void)player::ClipPlayerSetSpeed(clip_player.get(), 10.0);
  int idle = 1;
  std::int64_t played = 0;
  for (auto _ : state) {
    const std::int64_t before = frames;
    (void)player::ClipPlayerCommand(clip_player.get(), player::kModeForward, -1);
    waiter.waitFor(++idle);
    played += frames - before;
    state.PauseTiming();
    (void)player::ClipPlayerCommand(clip_player.get(), player::kModePause, 0);
    waiter.waitFor(++idle);
    state.ResumeTiming();
  }
  if (decode_failed) state.SkipWithError("a record did not decode");
  state.counters["fps"] =
      benchmark::Counter(static_cast<double>(played), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlaybackX10)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(bench::minTime(1.0));

QApplication& qtApp() {
  static int argc = 1;
  static char name[] = "player_bench";
  static char* argv[] = {name, nullptr};
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

// Runs the window thread's events until `done`. It sleeps while no event is due, so that it leaves
// the CPU to the player's worker (polling here took a whole CPU of the two); a timer wakes it every
// 2 ms to check.
template <typename Pred>
bool pumpUntil(Pred done) {
  QTimer tick;
  tick.start(2);
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return true;
}

void BM_ViewPlaybackX10(benchmark::State& state) {
  (void)qtApp();
  const BenchClip& clip = playbackClip();
  platform::RecordingMessageBoxes boxes;
  player::CMainFrame frame(boxes);
  frame.show();
  frame.openRequest(QString::fromStdString(clip.path.string()));
  player::CReeloView& view = frame.view();
  if (view.clip() == nullptr || !pumpUntil([&] { return view.shownPosition() == 0; })) {
    state.SkipWithError("clip cannot be opened");
    return;
  }
  view.setSpeed(10.0);
  const int last = view.clip()->entry_count - 1;
  std::int64_t shown = 0;
  for (auto _ : state) {
    const long long before = view.picturesShown();
    view.play();
    if (!pumpUntil([&] {
          return view.shownPosition() == last &&
                 view.clip()->play_mode.load() == player::kModePause;
        })) {
      state.SkipWithError("playback did not reach the end");
      break;
    }
    shown += view.picturesShown() - before;
    state.PauseTiming();
    view.firstFrame();
    (void)pumpUntil([&] { return view.shownPosition() == 0; });
    state.ResumeTiming();
  }
  state.counters["fps"] =
      benchmark::Counter(static_cast<double>(shown), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ViewPlaybackX10)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(bench::minTime(1.0));

// A clip of 1 GiB (128 MiB in quick runs): the playback clip's records over and over.
const std::filesystem::path& largeClip() {
  static const std::filesystem::path path = [] {
    const BenchClip& clip = playbackClip();
    const std::filesystem::path large = scratchDir() / "kv4r_player_bench_large.vrx";
    std::ofstream out(large, std::ios::binary | std::ios::trunc);
    std::int64_t written = 0;
    for (std::size_t i = 0; written < kLargeClipBytes; ++i) {
      const auto& record = clip.records[i % clip.records.size()];
      out.write(reinterpret_cast<const char*>(record.data()),
                static_cast<std::streamsize>(record.size()));
      written += static_cast<std::int64_t>(record.size());
    }
    return large;
  }();
  return path;
}

void BM_IndexInWindow(benchmark::State& state) {
  (void)qtApp();
  const std::filesystem::path& clip = largeClip();
  platform::RecordingMessageBoxes boxes;
  player::CMainFrame frame(boxes);
  frame.show();
  for (auto _ : state) {
    frame.openRequest(QString::fromStdString(clip.string()));
    if (frame.view().clip() == nullptr) state.SkipWithError("clip cannot be opened");
    state.PauseTiming();
    frame.view().closeInput();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_IndexInWindow)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(bench::repetitions(3));

void BM_VrxtoolIndex(benchmark::State& state) {
  const std::filesystem::path& clip = largeClip();
  const char* bin = std::getenv("KV4R_BIN_DIR");
  const std::string program = std::string(bin != nullptr ? bin : KV4R_PROGRAM_DIR) + "/vrxtool";
  for (auto _ : state) {
    const std::string command = "'" + program + "' index '" + clip.string() + "' >/dev/null";
    if (std::system(command.c_str()) != 0) state.SkipWithError("vrxtool index failed");
  }
}
BENCHMARK(BM_VrxtoolIndex)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(bench::repetitions(3));

// Irregular capture intervals of 20 to 60 ms (the stamps count hundredths).
const std::vector<std::int64_t>& pacingOffsetsCs() {
  static const std::vector<std::int64_t> offsets = [] {
    std::vector<std::int64_t> all;
    std::int64_t cs = 0;
    for (int i = 0; i < kPacingRecords; ++i) {
      all.push_back(cs);
      cs += 2 + (i * 7) % 5;
    }
    return all;
  }();
  return offsets;
}

const BenchClip& pacingClip() {
  static const BenchClip clip = makeClip("x1", pacingOffsetsCs());
  return clip;
}

// Mean absolute error in ms of the intervals between `shown[first..]` against the capture
// intervals of the records they show (shown[first + k] shows record k).
double meanIntervalError(const std::vector<std::chrono::steady_clock::time_point>& shown,
                         std::size_t first, double* sum_ms, std::int64_t* count) {
  const std::vector<std::int64_t>& offsets_cs = pacingOffsetsCs();
  for (std::size_t k = 1; first + k < shown.size() && k < offsets_cs.size(); ++k) {
    const double actual_ms =
        std::chrono::duration<double, std::milli>(shown[first + k] - shown[first + k - 1]).count();
    const double capture_ms = static_cast<double>(offsets_cs[k] - offsets_cs[k - 1]) * 10.0;
    *sum_ms += std::fabs(actual_ms - capture_ms);
    ++*count;
  }
  return *count > 0 ? *sum_ms / static_cast<double>(*count) : 0.0;
}

void BM_PacingX1(benchmark::State& state) {
  const BenchClip& clip = pacingClip();
  std::vector<std::uint8_t> pixels(player::kPictureBufferBytes);
  std::vector<std::chrono::steady_clock::time_point> shown;
  shown.reserve(kPacingRecords + 2);
  auto frame = [&](const std::uint8_t* record, int length, int) {
    shown.push_back(std::chrono::steady_clock::now());
    int width = 0;
    int height = 0;
    (void)player::DecodeJpegToDib(record, length, pixels.data(), player::kPictureBufferBytes,
                                  &width, &height);
  };
  double error_sum_ms = 0;
  std::int64_t intervals = 0;
  double mean_ms = 0;
  for (auto _ : state) {
    IdleWaiter waiter;
    shown.clear();
    player::ClipPlayerPtr clip_player(
        player::ClipPlayerOpen(clip.path.string(), frame, waiter.callback()));
    if (!clip_player) {
      state.SkipWithError("clip cannot be opened");
      return;
    }
    waiter.waitFor(1);
    (void)player::ClipPlayerCommand(clip_player.get(), player::kModeForward, -1);
    waiter.waitFor(2);
    clip_player.reset();
    // shown[0] is the paused first picture; from shown[1] on, picture k shows record k - 1.
    mean_ms = meanIntervalError(shown, 1, &error_sum_ms, &intervals);
  }
  state.counters["mean_abs_error_ms"] = mean_ms;
}
BENCHMARK(BM_PacingX1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_PacingSleep(benchmark::State& state) {
  const BenchClip& clip = pacingClip();
  const std::vector<std::int64_t>& offsets_cs = pacingOffsetsCs();
  std::vector<std::uint8_t> pixels(player::kPictureBufferBytes);
  std::vector<std::chrono::steady_clock::time_point> shown;
  shown.reserve(offsets_cs.size());
  double error_sum_ms = 0;
  std::int64_t intervals = 0;
  double mean_ms = 0;
  for (auto _ : state) {
    shown.clear();
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t k = 0; k < offsets_cs.size(); ++k) {
      std::this_thread::sleep_until(start + std::chrono::milliseconds(offsets_cs[k] * 10));
      shown.push_back(std::chrono::steady_clock::now());
      const std::vector<std::uint8_t>& record = clip.records[k];
      int width = 0;
      int height = 0;
      (void)player::DecodeJpegToDib(record.data(), static_cast<int>(record.size()), pixels.data(),
                                    player::kPictureBufferBytes, &width, &height);
    }
    mean_ms = meanIntervalError(shown, 0, &error_sum_ms, &intervals);
  }
  state.counters["mean_abs_error_ms"] = mean_ms;
}
BENCHMARK(BM_PacingSleep)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void declareFigures() {
  bench::declareCounterRatio("playback_x10_fps", "fps", "BM_PlaybackX10/min_time:1.000/real_time",
                             "BM_TurboJpegDecode/min_time:1.000/real_time", bench::Goal::AtLeast,
                             0.9);
  bench::declareCounterRatio(
      "view_playback_x10", "fps", "BM_ViewPlaybackX10/min_time:1.000/real_time",
      "BM_DecodeJpegToDib/min_time:1.000/real_time", bench::Goal::AtLeast, 0.85);
  bench::declareTimeRatio("index_in_window", "BM_IndexInWindow/iterations:1/repeats:3/real_time",
                          "BM_VrxtoolIndex/iterations:1/repeats:3/real_time", bench::Goal::AtMost,
                          1.1);
  bench::declareValueGoal("pacing_x1_error", "mean_abs_error_ms", "BM_PacingX1", "BM_PacingSleep",
                          "ms", bench::Goal::AtMost, 2.0);
}

}  // namespace

KV4R_BENCH_MAIN(declareFigures)
