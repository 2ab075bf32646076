// kv4r_rec's reasons when things go wrong: answers that are no server information, output paths
// the system refuses or that a recording works in, and a server that takes the stream request but
// never sends a picture.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "sim/simulator.h"
#include "tests/support/loopback_server.h"
#include "tests/support/sim_server.h"
#include "tests/support/test_env.h"

namespace kv4r::viewer {
namespace {

using kv4r::testing::programPath;
using kv4r::testing::runProgram;
using kv4r::testing::simAddress;
using kv4r::testing::startTestSim;
using kv4r::testing::TempDir;

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(Kv4rRecErrors, AnswersThatAreNoServerInformationAreNamed) {
  struct Case {
    std::string answer;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"\x1b[2Jgarbage\r\n\r\n", "its answer is not HTTP"},
      {"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nhello\r\n",
       "its answer holds no system information"},
      {"HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nNot Found", "it answered HTTP 404"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    testing::LoopbackServer server(testing::LoopbackReply::closing({c.answer}));
    const auto result = runProgram(programPath("kv4r_rec"),
                                   {"127.0.0.1:" + std::to_string(server.port()), "--info"});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_NE(result.err.find("takes connections but gave no server information (" +
                              std::string(c.reason) + ")"),
              std::string::npos)
        << result.err;
    // The server's bytes are left out; with --verbose, without their control characters.
    EXPECT_EQ(result.err.find("garbage"), std::string::npos) << result.err;
    const auto verbose =
        runProgram(programPath("kv4r_rec"),
                   {"127.0.0.1:" + std::to_string(server.port()), "--info", "--verbose"});
    EXPECT_EQ(verbose.err.find('\x1b'), std::string::npos);
  }
  // An answer that announces Content-Length: 0 and so brings no body.
  sim::Scenario scenario = sim::defaultScenario();
  scenario.faults.zero_content_length = true;
  auto simulator = startTestSim(scenario);
  const auto result = runProgram(programPath("kv4r_rec"), {simAddress(simulator), "--info"});
  EXPECT_NE(result.err.find("(its answer was empty, cut short or too large)"), std::string::npos)
      << result.err;
}

TEST(Kv4rRecErrors, RefusedOutputPathsSayWhy) {
  auto simulator = startTestSim(sim::defaultScenario());
  TempDir dir;
  // A snapshot where a recording keeps its working file: refused before any request is made.
  auto result = runProgram(programPath("kv4r_rec"),
                           {simAddress(simulator), "--vrx", (dir / "c%c.vrx").string(), "--jpg",
                            (dir / "c%c.tmp").string(), "--seconds", "1"});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_NE(
      result.err.find("the JPEG snapshot of camera 1 would be written to " +
                      (dir / "c1.tmp").string() + ", the working file of the clip of camera 1\n"),
      std::string::npos)
      << result.err;
  EXPECT_EQ(sim::simCounters(simulator.get()).requests, 0u);
  // A folder that looks writable but takes no file: the system's reason.
  result = runProgram(programPath("kv4r_rec"), {simAddress(simulator), "--cameras", "1", "--vrx",
                                                "/proc/a%c.vrx", "--seconds", "1"});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_NE(result.err.find("cannot record camera 1 to /proc/a1.vrx (cannot create its working "
                            "file /proc/a1.tmp: " +
                            std::string(std::strerror(ENOENT)) + ")"),
            std::string::npos)
      << result.err;
}

// The stream request gets a page without parts, every time: the break is told once, the
// fruitless connections once, and their number at the end.
TEST(Kv4rRecErrors, AServerThatNeverSendsAPictureIsToldOnce) {
  sim::Scenario scenario = sim::defaultScenario();
  scenario.faults.page_without_boundary = true;
  auto simulator = startTestSim(scenario);
  TempDir dir;
  const auto result =
      runProgram(programPath("kv4r_rec"),
                 {simAddress(simulator), "--vrx", (dir / "c%c.vrx").string(), "--seconds", "4"});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(count(result.err, "the link to the server broke"), 1u) << result.err;
  EXPECT_EQ(count(result.err, "sends no picture; still reconnecting"), 1u) << result.err;
  EXPECT_EQ(count(result.err, "is back"), 0u) << result.err;
  EXPECT_NE(result.err.find("kv4r_rec: the link did not come back: "), std::string::npos);
  EXPECT_NE(result.err.find(" connections to the server brought no picture\n"), std::string::npos);
}

}  // namespace
}  // namespace kv4r::viewer
