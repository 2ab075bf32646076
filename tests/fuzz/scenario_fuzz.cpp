// A scenario file of the development server, parsed and then checked as the server checks it
// before it starts. The input is the file's text; relative paths resolve against a folder that
// does not exist, and nothing is read from them.
#include <cstdint>
#include <string>

#include "sim/scenario.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kv4r::sim;
  const std::string text(reinterpret_cast<const char*>(data), size);
  Scenario scenario;
  std::string error;
  if (parseScenario(text, "/nonexistent/scenarios", &scenario, &error) != 1) return 0;
  if (validateScenario(&scenario, &error) != 1) return 0;
  (void)usesLinuxVariant(scenario);
  return 0;
}
