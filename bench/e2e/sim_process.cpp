/*
 * Runs kv4r_sim as a child with standard input and error on /dev/null and standard output through
 * a pipe, then learns its port from the first line it prints. startSim must succeed before
 * simAddress gives a usable address. stopSim ends the child and closes the pipe. killSim kills the
 * child, then uses stopSim to reap it and close the pipe.
 */
#include "bench/e2e/sim_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

extern char** environ;

namespace kv4r::bench {
namespace {

constexpr int kReadyWait_ms = 10000;

// Reads the first line the child writes to `fd`, waiting up to kReadyWait_ms; empty on failure.
std::string readFirstLine(int fd) {
  std::string line;
  // The deadline is set once, so every read together shares the 10 s.
  const std::int64_t deadline_ns = monotonicNs() + std::int64_t{kReadyWait_ms} * 1000000;
  while (line.find('\n') == std::string::npos) {
    const std::int64_t left_ms = (deadline_ns - monotonicNs()) / 1000000;
    if (left_ms <= 0) return {};
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left_ms)) <= 0) return {};
    char buffer[256];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return {};
    line.append(buffer, static_cast<std::size_t>(n));
  }
  // Only the text before the first newline is kept; any bytes after it are dropped.
  return line.substr(0, line.find('\n'));
}

}  // namespace

bool startSim(const std::string& program, const std::string& scenario, int port,
              const std::string& send_log, SimProcess* sim) {
  *sim = SimProcess{};
  std::vector<std::string> args = {program, "--listen", "127.0.0.1:" + std::to_string(port),
                                   "--scenario", scenario};
  if (!send_log.empty()) {
    args.push_back("--send-log");
    args.push_back(send_log);
  }
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int out[2];
  // O_CLOEXEC keeps the read end out of the child; dup2 onto fd 1 gives the child a copy without
  // that flag.
  if (::pipe2(out, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  sim->child.start_ns = monotonicNs();
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(out[0]);
    return false;
  }
  sim->child.pid = pid;
  sim->out_fd = out[0];
  sim->url = readFirstLine(out[0]);
  sim->ready_ns = monotonicNs();
  // "http://127.0.0.1:PORT/"
  const std::size_t colon = sim->url.rfind(':');
  if (sim->url.rfind("http://", 0) == 0 && colon != std::string::npos) {
    sim->port = std::atoi(sim->url.c_str() + colon + 1);
  }
  // A missing or bad URL stops the child again and closes the pipe.
  if (sim->port <= 0) {
    stopSim(sim);
    return false;
  }
  return true;
}

void killSim(SimProcess* sim) {
  if (sim->child.pid > 0) ::kill(sim->child.pid, SIGKILL);
  stopSim(sim);
}

void stopSim(SimProcess* sim) {
  if (sim->child.pid > 0) {
    ::kill(sim->child.pid, SIGTERM);
    (void)waitChild(sim->child, 20);
    // Resetting pid and fd makes repeated calls do nothing.
    sim->child.pid = -1;
  }
  if (sim->out_fd >= 0) ::close(sim->out_fd);
  sim->out_fd = -1;
}

std::string simAddress(const SimProcess& sim) {
  return "127.0.0.1:" + std::to_string(sim.port);
}

}  // namespace kv4r::bench
