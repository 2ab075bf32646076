// The vidlet host program against the development server: what its window shows, and stop signals
// that close it as its window's close button does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>

#include <QColor>
#include <QImage>

#include "platform/property_bag.h"
#include "sim/simulator.h"
#include "tests/support/sim_server.h"
#include "tests/support/test_env.h"

namespace kv4r::viewer {
namespace {

using kv4r::testing::programPath;
using kv4r::testing::readFile;
using kv4r::testing::TempDir;

// Waits until the file holds `text`; false after 20 s.
bool waitForText(const std::filesystem::path& file, const std::string& text) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (readFile(file).find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Ctrl-C, SIGTERM or a closed terminal while the live view streams: the program stops its session
// and saves its property set, as when its window is closed, instead of dying on the spot.
TEST(VidletProgram, AStopSignalClosesTheWindowAndSavesThePropertySet) {
  const sim::SimulatorPtr simulator =
      kv4r::testing::startTestSim(kv4r::testing::cameraScenario(4, 10));
  ASSERT_TRUE(simulator);
  const std::string port = std::to_string(sim::simPort(simulator.get()));

  for (const int stop_signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(stop_signal));
    TempDir dir;
    const auto out = dir / "out.txt";
    const auto bag = dir / "saved.bag";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, (dir / "err.txt").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const pid_t pid = kv4r::testing::spawnProgram(
        programPath("vidlet"),
        {"--param", "strIpAddr=127.0.0.1", "--param", "iHttpPort=" + port, "--param",
         "strTxt1=Gate", "--save-bag", bag.string(), "--settings", (dir / "none.ini").string(),
         "--verbose"},
        &actions);
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_GT(pid, 0);
    // Frames are coming: the session's receiving thread has taken a buffer.
    const bool streaming = waitForText(out, "get buf");
    kill(pid, stop_signal);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(streaming) << readFile(out);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << readFile(dir / "err.txt");
    EXPECT_NE(readFile(out).find("termpool"), std::string::npos) << "the session was stopped";
    const auto text =
        platform::PropertyBag::fromText(readFile(bag)).read("strTxt1", platform::VarType::String);
    ASSERT_TRUE(text.has_value()) << "the property set was saved";
    EXPECT_EQ(text->stringValue(), "Gate");
  }
}

// The window as a user sees it after a few pictures: four panes, each with its own camera's
// picture, laid out in a 2 x 2 grid.
TEST(VidletProgram, AScreenshotShowsEveryCameraInItsOwnPane) {
  const sim::SimulatorPtr simulator = kv4r::testing::startTestSim(sim::defaultScenario());
  ASSERT_TRUE(simulator);
  TempDir dir;
  const auto shot = dir / "shot.png";
  const auto result = kv4r::testing::runProgram(
      programPath("vidlet"),
      {"http://127.0.0.1:" + std::to_string(sim::simPort(simulator.get())), "--screenshot",
       shot.string(), "--after-frames", "2", "--settings", (dir / "none.ini").string()});
  ASSERT_EQ(result.exit_status, 0) << result.err;
  QImage image;
  ASSERT_TRUE(image.load(QString::fromStdString(shot.string())));
  // The test pictures differ in their base colour; sample each quarter's centre.
  std::vector<QRgb> centres;
  for (const auto& [fx, fy] :
       {std::pair{1, 1}, std::pair{3, 1}, std::pair{1, 3}, std::pair{3, 3}}) {
    centres.push_back(image.pixel(image.width() * fx / 4, image.height() * fy / 4));
  }
  for (std::size_t a = 0; a < centres.size(); ++a) {
    for (std::size_t b = a + 1; b < centres.size(); ++b) {
      EXPECT_NE(centres[a], centres[b]) << "panes " << a + 1 << " and " << b + 1;
    }
  }
}

}  // namespace
}  // namespace kv4r::viewer
