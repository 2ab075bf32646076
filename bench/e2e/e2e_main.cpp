// e2e_bench [--quick] [--only GROUP]: the whole programs of the suite against the programs a user
// would run instead, on the same pictures from kv4r_sim, in one run. Every figure runs ours and the
// peer in alternation (ours, peer, ours, peer ...), takes medians, and counts CPU time from the
// children's rusage (user + system), not wall time, since the machine is shared. Groups:
//   live      four cameras of 704 x 480 through the session and the decoder without a window
//             (e2e_live) against ffmpeg decoding the same /mjpeg streams (its own output, and
//             bgr24 flipped, the picture we make), and against plain TurboJPEG decoding of the
//             same frames from memory; CPU per 1,000 frames net of start-up (short runs of each
//             program subtract it); at the cameras' full rate (as fast as the client takes them,
//             all decoding back to back), and at 30 fps against ffmpeg
//   screen    vidlet showing the four cameras at 30 fps under Xvfb against ffplay per camera: CPU
//             per shown picture; peak resident size of vidlet and of ffmpeg per camera
//   timing    latency from kv4r_sim's send of a record (--send-log) to the picture swapped into its
//             pane in vidlet (--timing-log); vidlet's start to its first painted picture against
//             ffmpeg's start to its first frame; after a server cut, the server's return to the
//             next picture
//   record    kv4r_rec writing .vrx and AVI at once from a flat-out server against ffmpeg -c copy
//             per camera: frames per CPU second; kv4r_rec's peak resident size per camera
//   clip      vrxtool index of a 1 GiB clip against a sequential read of it; vrxtool export
//             against ffmpeg -c copy of the same frames
// Rows go to the file KV4R_BENCH_ROWS names (scripts/bench prints the table). The programs come
// from KV4R_BIN_DIR (else ../bin beside this program); scratch files live in a temporary folder
// that is removed at the end. --quick runs fewer and shorter rounds on a 128 MiB clip.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench/e2e/child_process.h"
#include "bench/e2e/e2e_context.h"

namespace kv4r::bench {
namespace {

namespace fs = std::filesystem;

// An Xvfb server for as long as it lives; display empty when there is none.
struct XServer {
  Child child;
  std::string display;

  XServer() {
    const int first = 70 + static_cast<int>(getpid() % 100);
    for (int number = first; number < first + 20; ++number) {
      const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
      const std::string lock = "/tmp/.X" + std::to_string(number) + "-lock";
      if (fs::exists(socket) || fs::exists(lock)) continue;
      child = startChild({"Xvfb", ":" + std::to_string(number), "-screen", "0", "1600x1200x24",
                          "-nolisten", "tcp"});
      if (child.pid <= 0) return;
      for (int i = 0; i < 400 && !fs::exists(socket); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
      }
      if (fs::exists(socket)) display = ":" + std::to_string(number);
      return;
    }
  }
  ~XServer() {
    if (child.pid <= 0) return;
    ::kill(child.pid, SIGTERM);
    (void)waitChild(child, 10);
  }
};

bool writeScenario(const std::string& path, int fps) {
  std::ofstream out(path);
  out << "{\"server_name\": \"Bench\", \"cameras\": [";
  const char* names[] = {"Gate", "Yard", "Hall", "Dock"};
  for (int i = 0; i < 4; ++i) {
    out << (i ? ", " : "") << "{\"name\": \"" << names[i]
        << "\", \"size\": \"704x480\", \"fps\": " << fps << "}";
  }
  out << "]}\n";
  return static_cast<bool>(out);
}

std::string ownDir() {
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  return error ? std::string(".") : self.parent_path().string();
}

}  // namespace

E2ePlan fullPlan() {
  return E2ePlan{};
}

E2ePlan quickPlan() {
  E2ePlan p;
  p.rounds = 2;
  p.decode_frames = 300;
  p.live_frames = 90;
  p.short_frames = 15;
  p.timing_runs = 1;
  p.latency_s = 3;
  p.cuts = 1;
  p.rec_frames = 1600;
  p.rec_short = 200;
  p.clip_bytes = std::int64_t{128} << 20;
  p.clip_rounds = 2;
  return p;
}

void emit(const Row& row) {
  std::printf("ratio %s: %.3f (%.4g / %.4g %s)", row.name.c_str(), row.ratio, row.value,
              row.baseline, row.unit.c_str());
  if (row.met) std::printf(" goal %s %s", row.goal.c_str(), *row.met ? "ok" : "MISSED");
  std::printf("\n");
  std::fflush(stdout);
  if (!appendRow(row)) std::fprintf(stderr, "e2e: cannot append the figure %s\n", row.name.c_str());
}

}  // namespace kv4r::bench

int main(int argc, char** argv) {
  using namespace kv4r::bench;
  bool quick = false;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) {
      quick = true;
    } else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
      only = argv[++i];
    } else {
      std::fprintf(stderr, "usage: e2e_bench [--quick] [--only live|screen|timing|record|clip]\n");
      return 2;
    }
  }
  std::signal(SIGPIPE, SIG_IGN);
  E2e e2e;
  e2e.plan = quick ? quickPlan() : fullPlan();
  e2e.own_dir = ownDir();
  const char* bin = std::getenv("KV4R_BIN_DIR");
  e2e.bin_dir = bin != nullptr ? bin : (fs::path(e2e.own_dir).parent_path() / "bin").string();
  std::string pattern = (fs::temp_directory_path() / "kv4r-e2e-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    std::fprintf(stderr, "e2e: cannot make a scratch folder\n");
    return 1;
  }
  e2e.scratch = pattern;
  e2e.scenario_30 = e2e.file("cameras_30fps.json");
  e2e.scenario_flat = e2e.file("cameras_flat_out.json");
  int status = 0;
  if (!writeScenario(e2e.scenario_30, 30) || !writeScenario(e2e.scenario_flat, 1000)) {
    std::fprintf(stderr, "e2e: cannot write the scenarios\n");
    status = 1;
  } else {
    XServer x;
    e2e.display = x.display;
    if (e2e.display.empty()) std::fprintf(stderr, "e2e: no Xvfb; the window figures are skipped\n");
    const std::vector<std::pair<const char*, std::function<void(E2e&)>>> groups = {
        {"live", runLiveDecode},
        {"screen", runOnScreen},
        {"timing", runTiming},
        {"record", runRecording},
        {"clip", runClipWork}};
    for (const auto& [name, run] : groups) {
      // The later groups use the live group's decode time and pictures.
      if (only.empty() || only == name || std::strcmp(name, "live") == 0) run(e2e);
    }
  }
  std::error_code ignored;
  fs::remove_all(e2e.scratch, ignored);
  std::fprintf(stderr, "e2e: driver peak resident size %.1f MB (children's figures start there)\n",
               ownPeakRssMb());
  return status;
}
