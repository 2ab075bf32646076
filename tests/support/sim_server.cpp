#include "tests/support/sim_server.h"

#include <gtest/gtest.h>

namespace kv4r::testing {

sim::Scenario cameraScenario(int cameras, std::optional<double> fps) {
  sim::Scenario scenario = sim::defaultScenario();
  scenario.camera_count = cameras;
  scenario.cameras.resize(static_cast<std::size_t>(cameras));
  if (fps) {
    for (auto& camera : scenario.cameras) camera.fps = *fps;
  }
  return scenario;
}

sim::SimulatorPtr startTestSim(const sim::Scenario& scenario, std::vector<sim::SimUser> users) {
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
