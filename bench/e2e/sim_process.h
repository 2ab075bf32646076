// kv4r_sim as a separate process for the end-to-end benchmarks, as a user runs it: on 127.0.0.1,
// with a scenario file, its URL read from the first line of its output.
#pragma once

#include <cstdint>
#include <string>

#include "bench/e2e/child_process.h"

namespace kv4r::bench {

struct SimProcess {
  Child child;
  int out_fd = -1;  // read end of its standard output
  int port = 0;
  std::string url;            // "http://127.0.0.1:PORT/"
  std::int64_t ready_ns = 0;  // when its URL line arrived: it listens from then on
};

// Starts `program` (kv4r_sim) with `scenario` on 127.0.0.1:`port` (0: any free), with
// --send-log `send_log` unless empty, and waits up to 10 s for its URL. False when it does not
// come (the process is stopped again).
bool startSim(const std::string& program, const std::string& scenario, int port,
              const std::string& send_log, SimProcess* sim);

// SIGTERM (the server closes every connection and finishes its logs) and waits. Idempotent.
void stopSim(SimProcess* sim);
// SIGKILL: the server is gone at once, as when its link is cut (its listening socket closes with
// its connections, so nothing answers a reconnection), and waits. Idempotent.
void killSim(SimProcess* sim);

// "host:port" of a running simulator, as the clients take it.
[[nodiscard]] std::string simAddress(const SimProcess& sim);

}  // namespace kv4r::bench
