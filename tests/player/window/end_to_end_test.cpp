// The suite end to end: the development server, kv4r_rec recording a clip and an AVI, vrxtool
// verifying and exporting the clip, ffprobe reading both AVIs, and the player's window opening the
// clip and stepping through it.
#include <gtest/gtest.h>

#include <QTest>
#include <filesystem>

#include "platform/message_boxes.h"
#include "player/window/main_frame.h"
#include "sim/simulator.h"
#include "tests/support/qt_test_app.h"
#include "tests/support/sim_server.h"
#include "tests/support/test_env.h"

namespace kv4r::player {
namespace {

namespace fs = std::filesystem;
using kv4r::testing::programPath;
using kv4r::testing::pumpUntil;
using kv4r::testing::runProgram;

TEST(EndToEnd, RecordedByKv4rRecCheckedByToolsAndPlayedInTheWindow) {
  const sim::SimulatorPtr simulator =
      kv4r::testing::startTestSim(kv4r::testing::cameraScenario(1, 25));
  ASSERT_TRUE(simulator);
  kv4r::testing::TempDir dir;
  // kv4r_rec records 40 frames into both a clip and an AVI; the %c in each path is filled per
  // camera, and the steps below expect camera 1's files as cam1.vrx and cam1.avi.
  const auto recorded =
      runProgram(programPath("kv4r_rec"),
                 {kv4r::testing::simAddress(simulator), "--frames", "40", "--vrx",
                  (dir / "cam%c.vrx").string(), "--avi", (dir / "cam%c.avi").string()});
  ASSERT_EQ(recorded.exit_status, 0) << recorded.err;
  const fs::path clip = dir / "cam1.vrx";
  EXPECT_EQ(runProgram(programPath("vrxtool"), {"verify", clip.string()}).exit_status, 0);
  const auto exported =
      runProgram(programPath("vrxtool"), {"export", clip.string(), (dir / "out.avi").string()});
  EXPECT_EQ(exported.exit_status, 0) << exported.err;
  // Without ffprobe the two AVIs are checked only by the exit statuses of kv4r_rec and vrxtool,
  // and the test still passes.
  if (fs::exists("/usr/bin/ffprobe")) {
    for (const char* avi : {"cam1.avi", "out.avi"}) {
      const auto probe = runProgram("/usr/bin/ffprobe", {"-v", "error", (dir / avi).string()});
      EXPECT_EQ(probe.exit_status, 0) << avi << probe.err;
    }
  }

  (void)kv4r::testing::qtTestApp();
  platform::RecordingMessageBoxes boxes;
  CMainFrame frame(boxes);
  frame.show();
  frame.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&frame)) << "keys reach the active window";
  frame.openRequest(QString::fromStdString(clip.string()));
  ASSERT_NE(frame.view().clip(), nullptr);
  // The opened clip is shown only once the event loop has run, so the test pumps events until
  // position 0 appears rather than checking at once.
  ASSERT_TRUE(pumpUntil([&] { return frame.view().shownPosition() == 0; }));
  for (int step = 1; step <= 3; ++step) {
    // Each right-arrow key moves the shown position on by one record, so step n waits for position
    // n.
    QTest::keyClick(&frame, Qt::Key_Right);
    EXPECT_TRUE(pumpUntil([&] { return frame.view().shownPosition() == step; })) << step;
  }
  // An empty list of recorded box texts means no message box was raised while recording, opening
  // or stepping.
  EXPECT_TRUE(boxes.texts().empty());
}

}  // namespace
}  // namespace kv4r::player
