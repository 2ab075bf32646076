// The container hosting a live view against the development server on the offscreen platform:
// the page's server, object safety, the view methods, and recordings with the automatic stop that
// end as files other tools accept and that the player is started on.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "container/control/kv4r_ctn_ctrl.h"
#include "container/file_list.h"
#include "sim/simulator.h"
#include "tests/support/qt_test_app.h"
#include "tests/support/sim_server.h"
#include "tests/support/test_env.h"
#include "viewer/control/vidlet_ctrl.h"

namespace kv4r::container {
namespace {

namespace fs = std::filesystem;
using kv4r::testing::programPath;
using kv4r::testing::pumpUntil;
using kv4r::testing::runProgram;
using kv4r::testing::TempDir;
using platform::Variant;

// Starts the test simulator on the scenario built by cameraScenario(1, 20); each test keeps the
// returned pointer for its whole body, so the server stays up while the hosted view connects to
// its port.
sim::SimulatorPtr startSim() {
  return kv4r::testing::startTestSim(kv4r::testing::cameraScenario(1, 20));
}

// Sets up one container the way a page hosts it: the Qt test application comes first, then both
// controls are registered, and only then is the container built, given its message boxes and
// sized.
struct Hosting {
  // Declared before the control, so the boxes the control points at are destroyed after it.
  platform::RecordingMessageBoxes boxes;
  std::unique_ptr<CKv4r_ctnCtrl> control;

  Hosting() {
    (void)kv4r::testing::qtTestApp();
    auto& registry = platform::ControlRegistry::instance();
    (void)viewer::registerVidletControl(registry);
    (void)registerContainerControl(registry);
    control = std::make_unique<CKv4r_ctnCtrl>();
    control->setMessageBoxes(&boxes);
    control->resize(400, 300);
  }
  // Reads a property of the hosted view by name and converts it to a string, so ports and flags
  // compare as text such as "1"; the conversion's result is ignored, so a failed conversion leaves
  // a default Variant.
  std::string hostedText(const char* name) {
    const auto r = control->hosted()->getProperty(control->hosted()->getIdsOfNames(name));
    Variant text;
    (void)platform::convertVariant(r.value, platform::VarType::String, text);
    return text.stringValue();
  }
  // Invokes a method of the container with no arguments; a failed ASSERT here only returns from
  // this helper, and the test goes on.
  void call(const char* method) {
    std::vector<Variant> args;
    ASSERT_TRUE(control->invoke(control->getIdsOfNames(method), args).ok()) << method;
  }
};

TEST(ContainerControl, ThePageNamesTheServerUnlessAParameterDoes) {
  auto simulator = startSim();
  const std::string port = std::to_string(sim::simPort(simulator.get()));
  {
    Hosting h;
    // The user and password in the page address become strUserID and strUserPWD, and the host and
    // port become strIpAddr and iHttpPort.
    h.control->setPageUrl("http://ann:pw@127.0.0.1:" + port + "/index.html");
    ASSERT_TRUE(h.control->createControlWindow());
    EXPECT_EQ(h.hostedText("strIpAddr"), "127.0.0.1");
    EXPECT_EQ(h.hostedText("iHttpPort"), port);
    EXPECT_EQ(h.hostedText("strUserID"), "ann");
    EXPECT_EQ(h.hostedText("strUserPWD"), "pw");
  }
  // Each page names another host, yet the address loaded from the properties must survive for the
  // upper-case scheme, for https and for plain http alike.
  for (const std::string page : {"HTTP://10.9.9.9/", "https://10.9.9.9/", "http://10.9.9.9/"}) {
    Hosting h;
    h.control->loadProperties(
        platform::PropertyBag::fromText("strIpAddr=127.0.0.1\niHttpPort=" + port + "\n"));
    h.control->setPageUrl(page);
    ASSERT_TRUE(h.control->createControlWindow());
    EXPECT_EQ(h.hostedText("strIpAddr"), "127.0.0.1") << page;
  }
  Hosting h;
  // The test expects the pair 3, 3 to be accepted and the pairs 1, 0 and 4, 4 to be refused.
  EXPECT_EQ(h.control->setInterfaceSafetyOptions(viewer::kIidIDispatch, 3, 3), kS_OK);
  EXPECT_EQ(h.control->setInterfaceSafetyOptions(viewer::kIidIDispatch, 1, 0), kE_FAIL);
  EXPECT_EQ(h.control->setInterfaceSafetyOptions(viewer::kIidIDispatch, 4, 4), kE_FAIL);
  // Zoom twice returns to best fit without stretch.
  ASSERT_TRUE(h.control->createControlWindow());
  h.call("Zoom");
  EXPECT_EQ(h.hostedText("bStretch1"), "1");
  h.call("Zoom");
  EXPECT_EQ(h.hostedText("bStretch1"), "0");
  EXPECT_EQ(h.hostedText("bBestFit1"), "1");
}

TEST(ContainerControl, RecordingsStopByThemselvesAndThePlayerGetsTheClip) {
  auto simulator = startSim();
  TempDir config;
  Hosting h;
  h.control->setSettings(platform::SettingsStore::fromText(
      "[" + std::string(kConfigKey) + "]\nConfig Path=" + config.path().string() + "\n"));
  h.control->loadProperties(platform::PropertyBag::fromText(
      "strIpAddr=127.0.0.1\niHttpPort=" + std::to_string(sim::simPort(simulator.get())) + "\n"));
  RecordingEnv& env = h.control->recordingEnv();
  // The save dialog accepts every proposed path unchanged, so the recordings get their generated
  // names.
  env.ask_path = [](bool, const std::string& proposal) { return std::optional(proposal); };
  // A short time-out, so the automatic stop awaited below comes within the test's wait.
  env.timeout_ms = 1500;
  ASSERT_TRUE(h.control->createControlWindow());
  // The record folder is only filled while the window is created, from the Config Path setting
  // given above.
  ASSERT_FALSE(h.control->config().record_path.empty()) << "configuration loaded";
  const fs::path folder = h.control->config().record_path;
  // Recording starts only after the hosted view has decoded more than two frames, so the clip has
  // pictures in it.
  ASSERT_TRUE(pumpUntil([&] {
    return dynamic_cast<viewer::CVidletCtrl*>(h.control->hosted())->decoding().decoded.load() > 2;
  }));
  h.call("AviRecStart");
  h.call("VrxRecStart");
  EXPECT_TRUE(h.control->recording().avi_rec);
  EXPECT_TRUE(h.control->recording().vrx_rec);
  // The automatic stop, then the files under their dated names.
  ASSERT_TRUE(pumpUntil(
      [&] { return !h.control->recording().avi_rec && !h.control->recording().vrx_rec; }));
  std::vector<std::string> names;
  // The AVI can appear after the clip, so the wait lasts until exactly one recording is listed and
  // a file with its name and .avi beside it exists.
  ASSERT_TRUE(pumpUntil([&] {
    names = listRecordings(folder.string());
    return names.size() == 1 && fs::exists(folder / fs::path(names[0]).replace_extension(".avi"));
  }));
  const fs::path clip = folder / names[0];
  // The generated name must be as long as the 22-character sample name.
  EXPECT_EQ(names[0].size(), std::string("20040307_14h05m09s.vrx").size());
  // The clip must pass the verify command of vrxtool.
  EXPECT_EQ(runProgram(programPath("vrxtool"), {"verify", clip.string()}).exit_status, 0);
  // The AVI check runs only where ffprobe is installed; with -v error it must exit with status 0.
  if (fs::exists("/usr/bin/ffprobe")) {
    const auto probe = runProgram(
        "/usr/bin/ffprobe", {"-v", "error", fs::path(clip).replace_extension(".avi").string()});
    EXPECT_EQ(probe.exit_status, 0) << probe.err;
  }
  // A stand-in player in the configuration folder receives exactly the clip's path.
  const fs::path player = config / "reelo";
  // The script writes its first argument, without a newline, to "got" in its own folder.
  std::ofstream(player) << "#!/bin/sh\nprintf '%s' \"$1\" > \"$(dirname \"$0\")/got\"\n";
  fs::permissions(player, fs::perms::owner_all);
  // launchPlayer looks for "reelo" in the configuration folder and is expected to return 1.
  ASSERT_EQ(launchPlayer(config.path().string(), folder.string(), names[0]), 1);
  // The wait is for a non-empty file, because the shell creates "got" before printf has written to
  // it.
  ASSERT_TRUE(
      pumpUntil([&] { return fs::exists(config / "got") && fs::file_size(config / "got") > 0; }));
  std::ifstream got(config / "got");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(got), {}), clip.string());
}

}  // namespace
}  // namespace kv4r::container
