/*
 * Runs one program's Google Benchmark cases and turns their measurements into report figures.
 * Figures are declared first, through declare and its helpers, into one process-wide list.
 * runBenchmarks then runs the cases with a reporter that keeps each repetition's real time and
 * counters by benchmark name, and afterwards reports every declared figure from the medians of
 * those repetitions, printing a line and appending a row through bench_rows. quick, repetitions
 * and minTime scale run lengths from one environment variable; the CPU clocks, pinning and JPEG
 * encoder serve the benchmarks themselves.
 */
#include "bench/bench_support.h"

#include "bench/bench_rows.h"

#include <benchmark/benchmark.h>

#include <pthread.h>
#include <sched.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <optional>
#include <vector>

namespace kv4r::bench {
namespace {

// A function-local static, so the list exists as soon as the first declare call needs it, whatever
// the order of static initialisation.
std::vector<FigureSpec>& figures() {
  static std::vector<FigureSpec> all;
  return all;
}

struct Measured {
  double real_time_ms = 0;
  std::map<std::string, double> counters;
};

// A benchmark's name without the settings Google Benchmark appends ("/min_time:3.000", ...).
std::string familyOf(const std::string& name) {
  return name.substr(0, name.find('/'));
}

// Keeps what each iteration run measured (every repetition), and still prints the usual console
// table.
class CapturingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // Only iteration runs are kept: the aggregate rows added after repetitions (mean, median and
      // the like) and failed runs are skipped, so medians are taken over the raw repetitions.
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      Measured m;
      m.real_time_ms =
          run.GetAdjustedRealTime() * 1e3 / benchmark::GetTimeUnitMultiplier(run.time_unit);
      for (const auto& [key, counter] : run.counters) m.counters[key] = counter.value;
      // Keyed by the function name alone, which is what familyOf leaves of a declared name.
      measured[run.run_name.function_name].push_back(std::move(m));
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, std::vector<Measured>> measured;
};

// The median over the repetitions of a benchmark's real time (empty counter) or counter.
std::optional<double> valueOf(const std::map<std::string, std::vector<Measured>>& measured,
                              const std::string& bench, const std::string& counter) {
  // nullopt when the benchmark did not run, every repetition failed, or no repetition reported the
  // counter; report then skips the figure.
  auto it = measured.find(familyOf(bench));
  if (it == measured.end()) return std::nullopt;
  std::vector<double> values;
  for (const Measured& m : it->second) {
    if (counter.empty()) {
      values.push_back(m.real_time_ms);
    } else if (auto c = m.counters.find(counter); c != m.counters.end()) {
      values.push_back(c->second);
    }
  }
  if (values.empty()) return std::nullopt;
  return median(std::move(values));
}

// Prints the figure's line and appends its row; nothing when one of its benchmarks did not run.
void report(const FigureSpec& f, const std::map<std::string, std::vector<Measured>>& measured) {
  // An empty baseline compares two measurements of the subject itself, as declareMeasuredRatio
  // leaves it.
  const std::string& baseline = f.baseline.empty() ? f.subject : f.baseline;
  const auto value = valueOf(measured, f.subject, f.subject_counter);
  const auto base = valueOf(measured, baseline, f.baseline_counter);
  if (!value || !base) return;
  const std::string unit =
      !f.unit.empty() ? f.unit : (f.subject_counter.empty() ? "ms" : f.subject_counter);
  Row row = f.goal == Goal::None ? makeRow(f.name, *value, unit, *base)
                                 : makeRow(f.name, *value, unit, *base,
                                           f.goal == Goal::AtMost ? Bound::AtMost : Bound::AtLeast,
                                           f.goal_value, f.goal_on_value);
  // A measured ratio replaces the ratio of the medians, and a missing ratio counter drops the
  // whole figure. A goal on the ratio is judged again against it while makeRow's goal text stays;
  // a goal on the value keeps makeRow's verdict.
  if (!f.ratio_counter.empty()) {
    const auto ratio = valueOf(measured, f.subject, f.ratio_counter);
    if (!ratio) return;
    row.ratio = *ratio;
    if (f.goal != Goal::None && !f.goal_on_value) {
      row.met = f.goal == Goal::AtMost ? *ratio <= f.goal_value : *ratio >= f.goal_value;
    }
  }
  // Example: "ratio pool_roundtrip: 0.632 (BM_Pool 1.2 / BM_MutexDeque 1.9 ms)", followed by the
  // goal and ok or MISSED only when the figure has a goal.
  std::printf("ratio %s: %.3f (%s %.4g / %s %.4g %s)", row.name.c_str(), row.ratio,
              familyOf(f.subject).c_str(), row.value, familyOf(baseline).c_str(), row.baseline,
              unit.c_str());
  if (row.met) {
    std::printf(" goal %s %s", row.goal.c_str(), *row.met ? "ok" : "MISSED");
  }
  std::printf("\n");
  // A row that cannot be appended is still printed; the failure goes to stderr only and leaves the
  // exit status alone.
  if (!appendRow(row)) std::fprintf(stderr, "cannot append the figure %s\n", row.name.c_str());
}

}  // namespace

bool quick() {
  // Read once and cached. Any non-empty value whose first character is not '0' turns quick mode
  // on, so "1" and "yes" do, while "0", empty or unset do not.
  static const bool on = [] {
    const char* value = std::getenv("KV4R_BENCH_QUICK");
    return value != nullptr && *value != '\0' && *value != '0';
  }();
  return on;
}

int repetitions(int full) {
  // Example: repetitions(5) is 2 in quick mode and 5 otherwise; likewise minTime(3.0) becomes 1.0.
  return quick() ? std::min(full, 2) : full;
}

double minTime(double full_s) {
  return quick() ? full_s / 3 : full_s;
}

void declare(FigureSpec figure) {
  figures().push_back(std::move(figure));
}

void declareTimeRatio(std::string figure, std::string subject, std::string baseline, Goal goal,
                      double goal_value) {
  FigureSpec f;
  f.name = std::move(figure);
  f.subject = std::move(subject);
  f.baseline = std::move(baseline);
  f.goal = goal;
  f.goal_value = goal_value;
  declare(std::move(f));
}

void declareCounterRatio(std::string figure, std::string counter, std::string subject,
                         std::string baseline, Goal goal, double goal_value, std::string unit) {
  FigureSpec f;
  f.unit = std::move(unit);
  f.name = std::move(figure);
  f.subject = std::move(subject);
  // The counter is copied here before it is moved into baseline_counter below; the reverse order
  // would leave subject_counter empty, which means real time.
  f.subject_counter = counter;
  f.baseline = std::move(baseline);
  f.baseline_counter = std::move(counter);
  f.goal = goal;
  f.goal_value = goal_value;
  declare(std::move(f));
}

void declareMeasuredRatio(std::string figure, std::string ratio_counter, std::string subject,
                          std::string value_counter, std::string baseline_counter, Goal goal,
                          double goal_value, std::string unit) {
  FigureSpec f;
  f.unit = std::move(unit);
  f.name = std::move(figure);
  f.subject = std::move(subject);
  // No baseline name is set, so report reads the value, baseline and ratio counters all from the
  // subject's own repetitions.
  f.subject_counter = std::move(value_counter);
  f.baseline_counter = std::move(baseline_counter);
  f.ratio_counter = std::move(ratio_counter);
  f.goal = goal;
  f.goal_value = goal_value;
  declare(std::move(f));
}

void declareValueGoal(std::string figure, std::string counter, std::string subject,
                      std::string baseline, std::string unit, Goal goal, double limit) {
  FigureSpec f;
  f.name = std::move(figure);
  f.subject = std::move(subject);
  // The same copy-before-move order as in declareCounterRatio.
  f.subject_counter = counter;
  f.baseline = std::move(baseline);
  f.baseline_counter = std::move(counter);
  f.unit = std::move(unit);
  f.goal = goal;
  f.goal_value = limit;
  // makeRow then judges the subject's value against limit and appends the unit to the goal text,
  // as in "<= 2 ms".
  f.goal_on_value = true;
  declare(std::move(f));
}

namespace {
std::int64_t nanoseconds(const timespec& ts) {
  // The seconds are widened to 64 bits before multiplying: 2 s and 5 ns give 2000000005.
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}
}  // namespace

std::int64_t threadCpuNs(std::thread& thread) {
  clockid_t clock{};
  timespec ts{};
  // Finds the CPU-time clock of the thread behind the handle and reads it; either failure returns
  // 0.
  if (pthread_getcpuclockid(thread.native_handle(), &clock) != 0) return 0;
  if (clock_gettime(clock, &ts) != 0) return 0;
  return nanoseconds(ts);
}

// The CPUs this process may use, as they were before any pinning.
const cpu_set_t& allowedCpus() {
  static const cpu_set_t allowed = [] {
    cpu_set_t set;
    CPU_ZERO(&set);
    // If the affinity cannot be read, the set holds CPU 0 alone, whose count of 1 makes pinToCpu
    // refuse. Computed once; pinToCpu calls it before changing any affinity, so it is the set from
    // before pinning.
    if (sched_getaffinity(0, sizeof set, &set) != 0) CPU_SET(0, &set);
    return set;
  }();
  return allowed;
}

bool pinToCpu(int cpu) {
  const cpu_set_t& allowed = allowedCpus();
  const int count = CPU_COUNT(&allowed);
  // With fewer than two allowed CPUs no thread could have one to itself, so nothing is pinned.
  if (count < 2) return false;
  int seen = 0;
  for (int i = 0; i < CPU_SETSIZE; ++i) {
    // Thanks to the short-circuit, seen counts allowed CPUs only, so the (cpu % count)-th allowed
    // CPU is chosen. Example: allowed {2, 3, 5} and cpu 4: 4 % 3 = 1, CPU 2 is passed over as
    // number 0, CPU 3 is chosen.
    if (!CPU_ISSET(i, &allowed) || seen++ != cpu % count) continue;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(i, &one);
    return pthread_setaffinity_np(pthread_self(), sizeof one, &one) == 0;
  }
  return false;
}

// Restores the set that allowedCpus captured; a failure is ignored.
void unpin() {
  (void)pthread_setaffinity_np(pthread_self(), sizeof(cpu_set_t), &allowedCpus());
}

std::int64_t ownCpuNs() {
  timespec ts{};
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0) return 0;
  return nanoseconds(ts);
}

std::vector<std::uint8_t> encodeBgrJpeg(const std::vector<std::uint8_t>& bgr, int width, int height,
                                        int quality) {
  std::vector<std::uint8_t> bytes;
  tjhandle handle = tjInitCompress();
  if (!handle) return bytes;
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  // Pitch 0 means rows of width * 3 bytes without padding. TurboJPEG allocates the output, which
  // is copied into the vector and then freed, and the handle is destroyed on every path after its
  // creation.
  if (tjCompress2(handle, bgr.data(), width, 0, height, TJPF_BGR, &jpeg, &size, TJSAMP_420, quality,
                  0) == 0) {
    bytes.assign(jpeg, jpeg + size);
  }
  tjFree(jpeg);
  tjDestroy(handle);
  return bytes;
}

int runBenchmarks(int argc, char** argv) {
  // Repetitions of different cases run in a shuffled order, so that a slow spell of a shared
  // machine does not fall on one side of a ratio only (a later argument may turn it off).
  std::vector<char*> args(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  // args holds pointers into interleave and argv, so both stay alive through Initialize and the
  // runs.
  args.insert(args.begin() + (argc > 0 ? 1 : 0), interleave.data());
  argc = static_cast<int>(args.size());
  // The terminating null pointer is added after argc is taken, so it is not counted.
  args.push_back(nullptr);
  argv = args.data();
  benchmark::Initialize(&argc, argv);
  // Initialize removes the arguments it recognises; anything left over is reported and ends the
  // program with status 1 before any case runs.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  CapturingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  // Flushing on both sides keeps the figure lines after the console table the reporter printed.
  std::fflush(stdout);
  // Figures are reported in declaration order, only after every case has run.
  for (const FigureSpec& f : figures()) report(f, reporter.measured);
  std::fflush(stdout);
  return 0;
}

}  // namespace kv4r::bench
