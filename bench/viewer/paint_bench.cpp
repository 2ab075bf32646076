// What showing the live pictures costs beside decoding them.
//   BM_DecodeFrame      baseline: one 704 x 480 camera picture decoded by TurboJPEG into a picture
//                       block (bottom-up BGR rows), as the live view decodes every frame.
//   BM_PaintPane        one paint of a pane showing that picture on the offscreen platform: the
//                       upright copy, all four on-screen items drawn into it, the bands, and the
//                       copy scaled into the pane's picture rectangle (a 708 x 508 pane).
//   BM_VidletUnderXvfb  the whole vidlet program in a real window under Xvfb showing four cameras
//                       of 704 x 480 at 30 frames per second from the development server: its CPU
//                       time per painted picture (skipped without Xvfb).
//   BM_HeadlessLive     baseline: kv4r_rec hosting the same control without a display over the same
//                       stream: its CPU time per decoded frame.
// Figures: paint_per_frame = BM_PaintPane / BM_DecodeFrame (time, goal <= 0.5);
//          vidlet_cpu_per_frame = BM_VidletUnderXvfb / BM_HeadlessLive (CPU per frame, goal
//          <= 1.5).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <turbojpeg.h>

#include <QApplication>
#include <QImage>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "sim/simulator.h"
#include "stream/frame_pools.h"
#include "viewer/control/camera_pane_widget.h"

extern char** environ;

namespace {

using namespace kv4r;

constexpr int kWidth = 704;
constexpr int kHeight = 480;
// Five seconds at 30 frames per second (two in quick runs).
const int kProcessFramesPerCamera = bench::quick() ? 60 : 150;

QApplication& app() {
  static int argc = 1;
  static char name[] = "paint_bench";
  static char* argv[] = {name, nullptr};
  if (getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static QApplication* instance = new QApplication(argc, argv);
  return *instance;
}

std::vector<std::uint8_t> cameraJpeg() {
  std::vector<std::uint8_t> bgr(static_cast<std::size_t>(kWidth) * kHeight * 3);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      std::uint8_t* px = &bgr[(static_cast<std::size_t>(y) * kWidth + x) * 3];
      px[0] = static_cast<std::uint8_t>(x & 0xFF);
      px[1] = static_cast<std::uint8_t>((y * 2) & 0xFF);
      px[2] = static_cast<std::uint8_t>(((x / 32 + y / 32) % 2) ? 210 : 30);
    }
  }
  return bench::encodeBgrJpeg(bgr, kWidth, kHeight, 80);
}

// A picture block as the picture pool hands them out.
struct PictureBlock {
  std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(stream::kPictureBlockBytes);
  stream::PictureBuffer* picture() {
    return reinterpret_cast<stream::PictureBuffer*>(bytes.data());
  }
};

bool decodeInto(tjhandle decoder, const std::vector<std::uint8_t>& jpeg, PictureBlock& block) {
  stream::PictureBuffer* p = block.picture();
  p->width = kWidth;
  p->height = kHeight;
  p->pixel_offset = stream::kPicturePixelOffset;
  return tjDecompress2(decoder, jpeg.data(), static_cast<unsigned long>(jpeg.size()),
                       block.bytes.data() + stream::kPicturePixelOffset, kWidth, kWidth * 3,
                       kHeight, TJPF_BGR, TJFLAG_BOTTOMUP) == 0;
}

void BM_DecodeFrame(benchmark::State& state) {
  const std::vector<std::uint8_t> jpeg = cameraJpeg();
  tjhandle decoder = tjInitDecompress();
  PictureBlock block;
  for (auto _ : state) {
    if (!decodeInto(decoder, jpeg, block)) state.SkipWithError("decode failed");
  }
  tjDestroy(decoder);
}
BENCHMARK(BM_DecodeFrame)
    ->Repetitions(bench::repetitions(5))
    ->MinTime(bench::minTime(1.0))
    ->Unit(benchmark::kMillisecond);

void BM_PaintPane(benchmark::State& state) {
  (void)app();
  const std::vector<std::uint8_t> jpeg = cameraJpeg();
  tjhandle decoder = tjInitDecompress();
  PictureBlock block;
  if (!decodeInto(decoder, jpeg, block)) state.SkipWithError("decode failed");
  tjDestroy(decoder);
  viewer::CameraPane pane;
  pane.allowed = true;
  pane.picture = block.picture();
  viewer::PaneDecoding decoding;
  viewer::PaneSettings settings;
  settings.band_top_px = settings.band_bottom_px = 12;
  for (viewer::PaneSettings::Item* item :
       {&settings.time, &settings.rec, &settings.txt, &settings.fps}) {
    item->on = true;
    item->bg_color = 0;
  }
  settings.txt.text = "Gate";
  settings.txt.pos_y = -60;
  viewer::CameraPaneWidget widget(pane, decoding, settings, nullptr);
  widget.resize(kWidth + 4, kHeight + 28);
  QImage target(widget.size(), QImage::Format_ARGB32_Premultiplied);
  int frame = 0;
  for (auto _ : state) {
    // Every picture has its own time stamp, and so its own time texts.
    block.picture()->hundredths = static_cast<std::uint8_t>(++frame % 100);
    block.picture()->second = static_cast<std::uint8_t>(frame / 100 % 60);
    widget.render(&target);
    benchmark::DoNotOptimize(target.constBits());
  }
  pane.picture = nullptr;
}
BENCHMARK(BM_PaintPane)
    ->Repetitions(bench::repetitions(5))
    ->MinTime(bench::minTime(1.0))
    ->Unit(benchmark::kMillisecond);

// --- Whole programs ---

sim::SimulatorPtr startServer() {
  sim::SimOptions options;
  options.port = 0;
  options.scenario = sim::defaultScenario();
  for (sim::CameraScenario& camera : options.scenario.cameras) {
    camera.width = kWidth;
    camera.height = kHeight;
    camera.fps = 30;
  }
  sim::SimulatorPtr simulator;
  std::string error;
  if (sim::simStart(options, &simulator, &error) != 1) simulator.reset();
  return simulator;
}

// Runs a program to its end with its output in `out`; its CPU seconds, or -1 when it failed.
double runForCpu(const std::vector<std::string>& args, const std::vector<std::string>& env_extra,
                 const std::filesystem::path& out) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env_text(env_extra);
  for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned =
      posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return -1;
  }
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The sum of the numbers that `pattern`'s first group matches in `file`.
long long sumOf(const std::filesystem::path& file, const std::regex& pattern) {
  std::ifstream in(file);
  std::string line;
  long long sum = 0;
  std::smatch m;
  while (std::getline(in, line)) {
    if (std::regex_search(line, m, pattern)) sum += std::stoll(m[1]);
  }
  return sum;
}

// An Xvfb server on display :`number` for as long as it lives.
struct XvfbServer {
  pid_t pid = -1;
  std::string display;

  explicit XvfbServer(int number) : display(":" + std::to_string(number)) {
    const std::string program = "/usr/bin/Xvfb";
    if (!std::filesystem::exists(program)) return;
    std::vector<std::string> args = {program,        display,     "-screen", "0",
                                     "1600x1200x24", "-nolisten", "tcp"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    // Ready once its socket is there.
    const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
    for (int i = 0; i < 200 && pid > 0 && !std::filesystem::exists(socket); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  }
  ~XvfbServer() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
};

void BM_VidletUnderXvfb(benchmark::State& state) {
  XvfbServer xvfb(90 + static_cast<int>(getpid() % 100));
  auto server = startServer();
  if (xvfb.pid <= 0 || !server) {
    state.SkipWithError(xvfb.pid <= 0 ? "no Xvfb" : "no server");
    return;
  }
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("paint_bench_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  double cpu = 0;
  long long painted = 0;
  for (auto _ : state) {
    const double used =
        runForCpu({std::string(KV4R_PROGRAM_DIR) + "/vidlet",
                   "127.0.0.1:" + std::to_string(sim::simPort(server.get())), "--settings",
                   "/dev/null", "--screenshot", (dir / "shot.png").string(), "--after-frames",
                   std::to_string(kProcessFramesPerCamera)},
                  {"DISPLAY=" + xvfb.display, "QT_QPA_PLATFORM=xcb"}, dir / "out.txt");
    if (used < 0) {
      state.SkipWithError("vidlet failed");
      break;
    }
    cpu += used;
    painted += sumOf(dir / "out.txt", std::regex(R"(, (\d+) painted)"));
  }
  std::filesystem::remove_all(dir);
  state.counters["cpu_ms_per_frame"] =
      painted > 0 ? cpu * 1000.0 / static_cast<double>(painted) : 0;
}
BENCHMARK(BM_VidletUnderXvfb)
    ->Repetitions(bench::repetitions(3))
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

void BM_HeadlessLive(benchmark::State& state) {
  auto server = startServer();
  if (!server) {
    state.SkipWithError("no server");
    return;
  }
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("paint_bench_h_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  double cpu = 0;
  long long frames = 0;
  for (auto _ : state) {
    const double used = runForCpu(
        {std::string(KV4R_PROGRAM_DIR) + "/kv4r_rec",
         "127.0.0.1:" + std::to_string(sim::simPort(server.get())), "--bmp",
         (dir / "s%c.bmp").string(), "--frames", std::to_string(4 * kProcessFramesPerCamera)},
        {}, dir / "out.txt");
    if (used < 0) {
      state.SkipWithError("kv4r_rec failed");
      break;
    }
    cpu += used;
    frames += sumOf(dir / "out.txt", std::regex(R"(^camera \d: (\d+) frames)"));
  }
  std::filesystem::remove_all(dir);
  state.counters["cpu_ms_per_frame"] = frames > 0 ? cpu * 1000.0 / static_cast<double>(frames) : 0;
}
BENCHMARK(BM_HeadlessLive)
    ->Repetitions(bench::repetitions(3))
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

void declare() {
  bench::declareTimeRatio("paint_per_frame", "BM_PaintPane/min_time:1.000/repeats:5",
                          "BM_DecodeFrame/min_time:1.000/repeats:5", bench::Goal::AtMost, 0.5);
  bench::declareCounterRatio("vidlet_cpu_per_frame", "cpu_ms_per_frame",
                             "BM_VidletUnderXvfb/iterations:1/repeats:3/real_time",
                             "BM_HeadlessLive/iterations:1/repeats:3/real_time",
                             bench::Goal::AtMost, 1.5, "cpu-ms/frame");
}

}  // namespace

KV4R_BENCH_MAIN(declare)
