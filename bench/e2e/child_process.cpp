/*
 * Starts other programs and measures them. startChild spawns a command with stdin from /dev/null
 * and stdout and stderr written to the given files; waitChild waits for it under a timeout, then
 * reaps it and reads its wall time, CPU time and peak memory. runChild does both for one command;
 * runGroup starts every command before waiting for any, so they run side by side, and sums their
 * CPU time.
 */
#include "bench/e2e/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

extern char** environ;

namespace kv4r::bench {
namespace {

// 1 s and 500000 µs give 1.5 s.
double seconds(const timeval& tv) {
  return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
}

}  // namespace

std::int64_t monotonicNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

Child startChild(const std::vector<std::string>& args, const std::vector<std::string>& env_extra,
                 const std::string& out_path, const std::string& err_path) {
  Child child;
  if (args.empty()) return child;
  // Copied into owned strings because posix_spawnp takes non-const char pointers; the extra
  // variables are placed before the inherited ones.
  std::vector<std::string> storage = args;
  std::vector<char*> argv;
  for (std::string& a : storage) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = env_extra;
  for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.empty() ? "/dev/null" : out_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.empty() ? "/dev/null" : err_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Taken just before the spawn, so wall_s includes the spawn itself.
  child.start_ns = monotonicNs();
  pid_t pid = -1;
  // posix_spawnp searches PATH for argv[0]; child.pid is set only when the spawn succeeds.
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
    child.pid = pid;
  }
  posix_spawn_file_actions_destroy(&actions);
  return child;
}

ChildResult waitChild(const Child& child, double timeout_s) {
  ChildResult result;
  if (child.pid <= 0) return result;
  // The watchdog kills the child only while it is not yet reaped, so never another process that
  // got its number.
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  bool killed = false;
  std::thread watchdog([&] {
    std::unique_lock lock(mutex);
    // wait_for with a predicate returns false only when the timeout passed with done still unset;
    // only then is the child killed and marked killed.
    if (!ended.wait_for(lock, std::chrono::duration<double>(timeout_s), [&] { return done; })) {
      killed = true;
      ::kill(child.pid, SIGKILL);
    }
  });
  siginfo_t info{};
  // WNOWAIT waits for the exit but leaves the child unreaped, so its pid cannot be reused before
  // the watchdog ends; wait4 below reaps it and collects its usage. Interrupted waits are retried.
  while (waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOWAIT) != 0 &&
         errno == EINTR) {
  }
  const std::int64_t end_ns = monotonicNs();
  {
    std::lock_guard lock(mutex);
    done = true;
  }
  ended.notify_all();
  watchdog.join();
  int status = 0;
  rusage usage{};
  pid_t got = -1;
  do {
    got = wait4(child.pid, &status, 0, &usage);
  } while (got < 0 && errno == EINTR);
  if (got != child.pid) return result;
  result.exited = !killed;
  // A child ended by a signal reports 128 plus the signal, so a SIGKILL after the timeout gives
  // 137; exited is false whenever the watchdog killed it.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.cpu_s = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  // ru_maxrss is in KiB on Linux: 204800 gives 200 MB.
  result.peak_rss_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
  result.wall_s = static_cast<double>(end_ns - child.start_ns) / 1e9;
  return result;
}

ChildResult runChild(const std::vector<std::string>& args, double timeout_s,
                     const std::vector<std::string>& env_extra, const std::string& out_path,
                     const std::string& err_path) {
  return waitChild(startChild(args, env_extra, out_path, err_path), timeout_s);
}

GroupResult runGroup(const std::vector<std::vector<std::string>>& commands, double timeout_s,
                     const std::vector<std::string>& env_extra,
                     const std::vector<std::string>& err_paths) {
  std::vector<Child> children;
  for (std::size_t i = 0; i < commands.size(); ++i) {
    // stdout goes to /dev/null, and stderr too for a command without an entry in err_paths.
    children.push_back(
        startChild(commands[i], env_extra, {}, i < err_paths.size() ? err_paths[i] : ""));
  }
  GroupResult group;
  group.ok = true;
  for (const Child& child : children) {
    // Each wait starts its own timeout, so a later child's limit counts from when the earlier
    // waits are done.
    const ChildResult r = waitChild(child, timeout_s);
    // ok holds only if every child exited by itself with status 0; with no commands it stays true.
    group.ok = group.ok && r.exited && r.status == 0;
    group.cpu_s += r.cpu_s;
    group.peak_rss_mb.push_back(r.peak_rss_mb);
  }
  return group;
}

// This process's own peak, in the same MB as the children's.
double ownPeakRssMb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

}  // namespace kv4r::bench
