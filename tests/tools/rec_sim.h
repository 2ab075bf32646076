// The development server for kv4r_rec's tests: started on a free loopback port, stopped when the
// pointer goes, and its address as the recorder takes it.
#pragma once

#include <string>
#include <vector>

#include "sim/simulator.h"

namespace kv4r::testing {

// The server with `scenario` and `users` (none: an open server); a failure to start fails the test.
sim::SimulatorPtr startRecSim(const sim::Scenario& scenario, std::vector<sim::SimUser> users = {});

// "127.0.0.1:PORT" of a running server.
std::string simAddress(const sim::SimulatorPtr& simulator);

}  // namespace kv4r::testing
