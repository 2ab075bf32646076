// Runs the Google Benchmark cases of one program and prints the figures the project tracks, each as
// a ratio against a baseline measured in the same run, and adds them to the report's rows.
//
// A figure names a subject and a baseline benchmark and what to compare: the real time per
// iteration, or a user counter of each. Lines look like
//   ratio pool_roundtrip: 0.62 (BM_Pool 1.2 ms / BM_MutexDeque 1.9 ms) goal <= 1.5 ok
#pragma once

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace kv4r::bench {

// None: a ratio printed for reference, without a goal.
enum class Goal { AtMost, AtLeast, None };

// Whether scripts/bench runs quick (KV4R_BENCH_QUICK=1): fewer repetitions and shorter runs, for
// the same figures. Benchmarks register with repetitions(5), minTime(3.0) and the like.
[[nodiscard]] bool quick();
[[nodiscard]] int repetitions(int full);
[[nodiscard]] double minTime(double full_s);

// One figure: a subject benchmark against a baseline benchmark (names as the BENCHMARK lines give
// them; the settings Google Benchmark appends, such as "/repeats:5", are ignored), each by its real
// time per iteration or by a user counter, the medians of their repetitions. Every figure is
// printed as a "ratio NAME: ..." line and appended as a row (bench_rows.h).
struct FigureSpec {
  std::string name;
  std::string subject;
  std::string subject_counter;   // empty: the real time per iteration, in ms
  std::string baseline;          // empty: the subject itself (with baseline_counter)
  std::string baseline_counter;  // empty: the real time per iteration, in ms
  // A ratio measured within the subject in turns with its baseline (a counter of the subject): the
  // row's ratio is its median rather than the ratio of the medians.
  std::string ratio_counter;
  std::string unit;  // empty: "ms" for times, else the subject counter's name
  Goal goal = Goal::None;
  double goal_value = 0;
  bool goal_on_value = false;  // the goal judges the subject's value (a limit in `unit`)
};
void declare(FigureSpec figure);

// The ratio subject/baseline of the real time per iteration.
void declareTimeRatio(std::string figure, std::string subject, std::string baseline, Goal goal,
                      double goal_value);

// The ratio subject/baseline of a counter both report (for example "fps").
void declareCounterRatio(std::string figure, std::string counter, std::string subject,
                         std::string baseline, Goal goal, double goal_value, std::string unit = {});

// A counter of the subject that is itself a ratio, measured within one benchmark in turns with
// its baseline, with the two counters it was made of.
void declareMeasuredRatio(std::string figure, std::string ratio_counter, std::string subject,
                          std::string value_counter, std::string baseline_counter, Goal goal,
                          double goal_value, std::string unit = {});

// A limit on the subject's counter (for example 2 ms), shown against the same counter of a
// baseline measured in the same run.
void declareValueGoal(std::string figure, std::string counter, std::string subject,
                      std::string baseline, std::string unit, Goal goal, double limit);

// CPU time used so far by another thread of this process, or by the calling thread, in ns
// (0 when the clock cannot be read).
[[nodiscard]] std::int64_t threadCpuNs(std::thread& thread);
[[nodiscard]] std::int64_t ownCpuNs();

// Binds the calling thread, and every thread it starts afterwards, to one CPU (modulo the CPUs
// this process may use); false when that is not possible. Benchmarks that run the development
// server beside the client give the server its own CPU, as a real server has its own machine.
bool pinToCpu(int cpu);
// Lets the calling thread run on every CPU again.
void unpin();

// A 4:2:0 baseline JPEG of top-down BGR pixels (no row padding) at `quality`; empty on failure.
[[nodiscard]] std::vector<std::uint8_t> encodeBgrJpeg(const std::vector<std::uint8_t>& bgr,
                                                      int width, int height, int quality);

// Initialises Google Benchmark with the arguments, runs the selected cases and prints every
// declared figure whose benchmarks ran. Returns the process exit status.
int runBenchmarks(int argc, char** argv);

}  // namespace kv4r::bench

// A main() for a benchmark program: `declare` is a function that declares the program's figures.
#define KV4R_BENCH_MAIN(declare)                     \
  int main(int argc, char** argv) {                  \
    declare();                                       \
    return ::kv4r::bench::runBenchmarks(argc, argv); \
  }
