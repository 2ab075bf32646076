// Whole programs as the end-to-end benchmarks run them: started with posix_spawn, waited for with
// wait4, which gives the child's own CPU time (user + system, every thread) and peak resident size.
//
// The peak resident size of a spawned child starts at this process's own peak (Linux carries the
// spawning process's high-water mark over the exec), so the driver keeps itself small: its figure
// is printed at the end next to the smallest child's.
//
// Threads: any; a child belongs to the thread that started it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kv4r::bench {

// CLOCK_MONOTONIC in nanoseconds: the clock the timing logs of kv4r_sim and vidlet write.
[[nodiscard]] std::int64_t monotonicNs();

struct Child {
  pid_t pid = -1;
  std::int64_t start_ns = 0;  // just before the spawn
};

struct ChildResult {
  bool exited = false;  // it ended by itself or by a signal the driver sent, not by the watchdog
  int status = -1;      // exit status, or 128 + signal
  double cpu_s = 0;     // user + system of the child and its threads
  double peak_rss_mb = 0;
  double wall_s = 0;  // from the spawn to the end
};

// Starts `args` (args[0] searched in PATH when it has no slash) with `env_extra` ("NAME=VALUE")
// added to this process's environment, standard output to `out_path` and standard error to
// `err_path` (empty: /dev/null), standard input from /dev/null. pid -1 when it cannot start.
[[nodiscard]] Child startChild(const std::vector<std::string>& args,
                               const std::vector<std::string>& env_extra = {},
                               const std::string& out_path = {}, const std::string& err_path = {});

// Waits for the child; after `timeout_s` it is killed (exited false). Blocks.
ChildResult waitChild(const Child& child, double timeout_s);

// startChild and waitChild; a child that cannot start gives exited false.
ChildResult runChild(const std::vector<std::string>& args, double timeout_s,
                     const std::vector<std::string>& env_extra = {},
                     const std::string& out_path = {}, const std::string& err_path = {});

// Several children started together and waited for together (peers that take one camera each).
struct GroupResult {
  bool ok = false;  // every child exited with status 0
  double cpu_s = 0;
  std::vector<double> peak_rss_mb;  // per child
};
GroupResult runGroup(const std::vector<std::vector<std::string>>& commands, double timeout_s,
                     const std::vector<std::string>& env_extra = {},
                     const std::vector<std::string>& err_paths = {});

// This process's own peak resident size in MB.
[[nodiscard]] double ownPeakRssMb();

}  // namespace kv4r::bench
