// What the end-to-end figures share: where the programs are, the scratch folder, the X server,
// how much each figure runs (full or quick) and the measurements one figure passes to another.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bench/bench_rows.h"
#include "bench/e2e/plain_decode.h"

namespace kv4r::bench {

struct E2ePlan {
  int rounds = 3;           // alternations of ours and the peer per figure
  int decode_frames = 600;  // per camera, at the cameras' full rate
  int live_frames = 240;    // per camera, at 30 frames per second
  int short_frames = 30;    // per camera: the short runs that measure start-up costs
  int timing_runs = 2;      // vidlet runs with timing logs
  double latency_s = 6;     // of steady streaming per timing run
  int cuts = 3;             // server cuts per timing run
  int rec_frames = 4000;    // kv4r_rec records in all (four cameras)
  int rec_short = 400;
  std::int64_t clip_bytes = std::int64_t{1} << 30;
  int clip_rounds = 3;
};

[[nodiscard]] E2ePlan fullPlan();
[[nodiscard]] E2ePlan quickPlan();

struct E2e {
  E2ePlan plan;
  std::string bin_dir;        // kv4r_sim, vidlet, kv4r_rec, vrxtool
  std::string own_dir;        // e2e_live
  std::string scratch;        // removed at the end
  std::string display;        // ":N" of the Xvfb server; empty without one
  std::string scenario_30;    // four cameras of 704 x 480 at 30 frames per second
  std::string scenario_flat;  // the same cameras at 1,000 frames per second (flat out)

  // Passed from one figure to the next.
  Frames frames;               // the cameras' pictures as /mjpeg serves them
  double plain_decode_ms = 0;  // CPU per frame of the plain decoding
  double ffmpeg_rss_mb = 0;    // ffmpeg decoding one /mjpeg stream
  double vidlet_startup_ms = 0;

  [[nodiscard]] std::string program(const char* name) const { return bin_dir + "/" + name; }
  [[nodiscard]] std::string file(const std::string& name) const { return scratch + "/" + name; }
};

// The figure groups, in the order the driver runs them; each appends its rows (bench_rows.h) and
// says on stderr what it runs and what failed. The later ones use what the earlier measured.
void runLiveDecode(E2e& e2e);
void runOnScreen(E2e& e2e);
void runTiming(E2e& e2e);
void runRecording(E2e& e2e);
void runClipWork(E2e& e2e);

// Appends the row and prints it as the micro benchmarks print their figures.
void emit(const Row& row);

}  // namespace kv4r::bench
