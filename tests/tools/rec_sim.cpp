/*
 * Starts a simulator with the given scenario and users on port 0, expects simStart to return 1,
 * and builds the loopback address from the port the simulator reports.
 */
#include "tests/tools/rec_sim.h"

#include <gtest/gtest.h>

namespace kv4r::testing {

sim::SimulatorPtr startRecSim(const sim::Scenario& scenario, std::vector<sim::SimUser> users) {
  sim::SimOptions options;
  options.port = 0;
  options.users = std::move(users);
  options.scenario = scenario;
  sim::SimulatorPtr simulator;
  std::string error;
  EXPECT_EQ(sim::simStart(options, &simulator, &error), 1) << error;
  return simulator;
}

std::string simAddress(const sim::SimulatorPtr& simulator) {
  return "127.0.0.1:" + std::to_string(sim::simPort(simulator.get()));
}

}  // namespace kv4r::testing
