// The development server for tests: started on a free loopback port, stopped when the pointer
// goes, and its address as the clients take it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sim/simulator.h"

namespace kv4r::testing {

// The default scenario cut to `cameras` cameras, each at `fps` frames per second when given
// (0: as fast as they are read).
[[nodiscard]] sim::Scenario cameraScenario(int cameras, std::optional<double> fps = std::nullopt);

// The server with `scenario` and `users` (none: an open server). A failure to start fails the
// test and returns no server.
[[nodiscard]] sim::SimulatorPtr startTestSim(const sim::Scenario& scenario,
                                             std::vector<sim::SimUser> users = {});

// "127.0.0.1:PORT" of a running server.
[[nodiscard]] std::string simAddress(const sim::SimulatorPtr& simulator);

}  // namespace kv4r::testing
