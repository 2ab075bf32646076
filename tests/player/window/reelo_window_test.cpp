// The player's window on the offscreen platform: opening, playback commands and keys, zoom and
// field pictures, single pictures, printing to PDF, the export dialog and snapshots.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPrinter>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QSlider>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "formats/clip_index.h"
#include "platform/message_boxes.h"
#include "player/player_commands.h"
#include "player/window/main_frame.h"
#include "player/window/partial_recording_dialog.h"
#include "player/window/reelo_commands.h"
#include "tests/player/clip_fixture.h"
#include "tests/support/qt_test_app.h"
#include "tests/support/test_env.h"

namespace kv4r::player {
namespace {

namespace fs = std::filesystem;
using kv4r::testing::pumpUntil;
using kv4r::testing::TempDir;

// One player window per test, with its message boxes recorded and the stored settings cleared
// before the frame is made, so settings saved by an earlier test cannot change this one.
struct ReeloWindow {
  platform::RecordingMessageBoxes boxes;
  std::unique_ptr<CMainFrame> frame;

  ReeloWindow() {
    (void)kv4r::testing::qtTestApp();
    QSettings(kSettingsName, kSettingsName).clear();
    // boxes is declared before frame, so it is constructed first and destroyed last, after the
    // frame it is handed to.
    frame = std::make_unique<CMainFrame>(boxes);
    frame->show();
    // The keyboard's shortcuts reach the active window only.
    frame->activateWindow();
    (void)QTest::qWaitForWindowActive(frame.get());
  }
  CReeloView& view() { return frame->view(); }
  bool enabled(int id) { return frame->action(id)->isEnabled(); }
  // Pumps events until the view shows the given position; false when pumpUntil gives up.
  bool shows(int position) {
    return pumpUntil([&] { return view().shownPosition() == position; });
  }
};

// Reads a whole file as bytes; a file that cannot be opened gives an empty vector.
std::vector<std::uint8_t> fileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ReeloWindow, OpenPlayPauseStepSeekAndSpeedByCommandsAndKeys) {
  TempDir dir;
  const fs::path clip = dir / "cam1.vrx";
  (void)kv4r::testing::writeClip(clip, kv4r::testing::evenStamps(20, 100), 352, 240);
  ReeloWindow w;
  // With true, opening also leaves cam1.lst beside the clip, which the next line checks.
  w.frame->openRequest(QString::fromStdString(clip.string()), true);
  EXPECT_TRUE(fs::exists(dir / "cam1.lst"));
  // The clip holds 20 records, so the slider's last position is 19.
  EXPECT_EQ(w.frame->slider()->maximum(), 19);
  ASSERT_TRUE(w.shows(0));
  EXPECT_EQ(w.frame->recentFiles().front().toStdString(), clip.string());
  EXPECT_FALSE(w.frame->pane(3)->text().isEmpty());

  w.frame->action(kIdPlay)->trigger();
  // Playback runs on its own timing, so the test waits for any position from 3 on and then steps
  // relative to wherever pause left it.
  ASSERT_TRUE(pumpUntil([&] { return w.view().shownPosition() >= 3; }));
  w.frame->action(kIdPause)->trigger();
  // Refreshes the enabled states before they are read.
  w.frame->updateActions();
  EXPECT_TRUE(w.enabled(kIdNextFrame));
  const int paused_at = w.view().clip()->position.load();
  QTest::keyClick(w.frame.get(), Qt::Key_Right);
  EXPECT_TRUE(w.shows(paused_at + 1));
  QTest::keyClick(w.frame.get(), Qt::Key_Left);
  EXPECT_TRUE(w.shows(paused_at));
  QTest::keyClick(w.frame.get(), Qt::Key_End);
  EXPECT_TRUE(w.shows(19));
  QTest::keyClick(w.frame.get(), Qt::Key_Home);
  EXPECT_TRUE(w.shows(0));
  // Space toggles between forward play and pause.
  QTest::keyClick(w.frame.get(), Qt::Key_Space);
  EXPECT_EQ(w.view().clip()->play_mode.load(), kModeForward);
  QTest::keyClick(w.frame.get(), Qt::Key_Space);
  EXPECT_EQ(w.view().clip()->play_mode.load(), kModePause);

  // Moving the slider seeks the view to that record.
  w.frame->slider()->setValue(10);
  EXPECT_TRUE(w.shows(10));

  // The speed actions behave as one checked group: choosing kSpeedIds[4] unchecks kSpeedIds[3],
  // and pane 1 shows the new speed.
  w.frame->action(kSpeedIds[4])->trigger();  // x 2.0
  EXPECT_TRUE(w.frame->action(kSpeedIds[4])->isChecked());
  EXPECT_FALSE(w.frame->action(kSpeedIds[3])->isChecked());
  EXPECT_EQ(w.frame->pane(1)->text(), "x 2.0");
}

TEST(ReeloWindow, ZoomLimitsAndFieldPictures) {
  TempDir dir;
  ReeloWindow w;
  // A 352 x 144 field picture is drawn at half width and a 704 x 240 one at double height; each is
  // awaited both as the decoded picture size and as the last paint's placement.
  for (const auto& [size, drawn] :
       {std::pair{QSize(352, 144), QSize(176, 144)}, std::pair{QSize(704, 240), QSize(704, 480)}}) {
    const fs::path clip = dir / ("f" + std::to_string(size.height()) + ".vrx");
    (void)kv4r::testing::writeClip(clip, kv4r::testing::evenStamps(2, 100), size.width(),
                                   size.height());
    w.frame->openRequest(QString::fromStdString(clip.string()));
    ASSERT_TRUE(w.shows(0));
    ASSERT_TRUE(pumpUntil([&] { return w.view().pictureSize() == drawn; }));
    // Forces a repaint so that lastPlacement reflects the new picture.
    w.view().viewport()->update();
    EXPECT_TRUE(pumpUntil([&] {
      return w.view().lastPlacement().width == drawn.width() &&
             w.view().lastPlacement().height == drawn.height();
    })) << drawn.width() << " x " << drawn.height();
  }
  // 704 x 240 at index 2 (x 0.5) is drawn 352 x 240.
  EXPECT_EQ(placePicture(704, 480, 2, 1000, 1000).width, 352);
  EXPECT_EQ(placePicture(704, 480, 2, 1000, 1000).height, 240);
  // 640 x 480 in a 1000 x 400 area: centred across, from the top down; a taller picture than the
  // view scrolls.
  EXPECT_EQ(placePicture(640, 480, kActualSizeIndex, 1000, 400), (Placement{180, 0, 640, 480}));
  // A window 400 high is short enough that the picture scrolls, which the test waits for through
  // the scroll bar's range.
  w.frame->resize(900, 400);
  ASSERT_TRUE(pumpUntil([&] { return w.view().verticalScrollBar()->maximum() > 0; }));

  // Twenty steps go past the top: zooming stops at kMaxZoomIndex and the zoom-in command is
  // disabled there.
  for (int i = 0; i < 20; ++i) w.frame->action(kIdZoomIn)->trigger();
  EXPECT_EQ(w.view().zoomIndex(), kMaxZoomIndex);
  EXPECT_FALSE(w.enabled(kIdZoomIn));
  EXPECT_EQ(w.frame->pane(2)->text(), "5000%");
  // Actual size sets the pane back to 100% from any index.
  w.frame->action(kIdActualSize)->trigger();
  EXPECT_EQ(w.frame->pane(2)->text(), "100%");
}

TEST(ReeloWindow, ASinglePictureDisablesTheClipCommands) {
  TempDir dir;
  const auto records =
      kv4r::testing::writeClip(dir / "c.vrx", kv4r::testing::evenStamps(1, 100), 352, 240);
  // The clip's first record, written alone as p.jpg, opens as a single JPEG picture.
  std::ofstream(dir / "p.jpg", std::ios::binary)
      .write(reinterpret_cast<const char*>(records[0].data()),
             static_cast<std::streamsize>(records[0].size()));
  ReeloWindow w;
  w.frame->openRequest(QString::fromStdString((dir / "p.jpg").string()));
  w.frame->updateActions();
  EXPECT_TRUE(w.view().singlePicture());
  // A single picture has nothing to move through, record or snapshot, so these commands are off
  // while zoom and print stay on.
  for (const int id : {kIdBack, kIdPlay, kIdPause, kIdStop, kIdNextFrame, kIdPreviousFrame,
                       kIdSpeed, kIdPartialRecording, kIdSnapshot}) {
    EXPECT_FALSE(w.enabled(id)) << id;
  }
  for (const int id : {kIdZoomIn, kIdZoomOut, kIdActualSize, kIdPrint})
    EXPECT_TRUE(w.enabled(id)) << id;
  EXPECT_TRUE(w.boxes.texts().empty());
}

TEST(ReeloWindow, PrintsOnePageWithThePictureAndItsLines) {
  TempDir dir;
  const fs::path clip = dir / "p.vrx";
  (void)kv4r::testing::writeClip(clip, kv4r::testing::evenStamps(2, 100), 704, 480);
  ReeloWindow w;
  w.frame->openRequest(QString::fromStdString(clip.string()));
  ASSERT_TRUE(w.shows(0));
  // At actual size a 704 x 480 picture is printed 4,928 x 3,360 device units.
  const Placement printed = placePicture(704, 480, kActualSizeIndex, 9000, 9000, true);
  EXPECT_EQ(printed.width, 4928);
  EXPECT_EQ(printed.height, 3360);
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(QString::fromStdString((dir / "out.pdf").string()));
  // Prints the shown picture with the description "North gate" to the PDF file set above.
  w.frame->printTo(printer, "North gate");
  ASSERT_TRUE(fs::exists(dir / "out.pdf"));
  const std::string text =
      kv4r::testing::runProgram("/usr/bin/pdftotext", {"-layout", (dir / "out.pdf").string(), "-"}).out;
  if (!fs::exists("/usr/bin/pdftotext")) GTEST_SKIP() << "pdftotext is not installed";
  for (const char* line : {"*Server", "*Camera", "*Date        : 2004/05/06",
                           "*Time        : 07:08:09", "*Description : North gate"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
  // pdftotext ends each page with a form feed, so exactly one means one page.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\f'), 1) << "one page";
}

TEST(ReeloWindow, TheExportDialogsCasesAndItsAviOpensInFfprobe) {
  TempDir dir;
  const fs::path clip = dir / "e.vrx";
  // 10:00:00.00, .50, 10:00:01.00, .50 as the first four, then 300 records a tenth apart.
  std::vector<kv4r::testing::ClipStamp> stamps;
  const std::int64_t ten = 1083837600;  // 2004-05-06 10:00:00
  // i / 2 and (i % 2) * 50 give seconds 0, 0, 1, 1 with hundredths 0, 50, 0, 50.
  for (int i = 0; i < 4; ++i) stamps.push_back({ten + i / 2, (i % 2) * 50});
  (void)kv4r::testing::writeClip(clip, stamps, 176, 112);
  std::string index_path;
  // BuildClipIndex reports through index_path where it wrote the index, which LoadClipIndex then
  // reads.
  ASSERT_GT(formats::BuildClipIndex(clip.string(), &index_path, {}), 0);
  std::vector<formats::ClipIndexEntry> index;
  ASSERT_GT(formats::LoadClipIndex(index_path, 4, &index), 0);

  platform::RecordingMessageBoxes boxes;
  (void)kv4r::testing::qtTestApp();
  PartialRecordingDialog dialog(clip.string(), index, boxes);
  // The dialog starts at the first and last records' whole seconds, and its record button stays
  // off until an output path is set.
  EXPECT_EQ(dialog.startTime(), ten);
  EXPECT_EQ(dialog.endTime(), ten + 1);
  EXPECT_FALSE(dialog.recordButton()->isEnabled());
  EXPECT_EQ(dialog.percentText(), "0%");
  const fs::path avi = dir / "out.avi";
  dialog.setOutputPath(QString::fromStdString(avi.string()));
  EXPECT_TRUE(dialog.recordButton()->isEnabled());

  struct Case {
    std::int64_t start, end;
    const char* message;
    int steps;
  };
  // With records at 0.00, 0.50, 1.00 and 1.50 seconds, ten to ten + 1 takes the first three and
  // ten + 1 to ten + 1 only the one at 1.00; a start after the end is refused with no progress
  // step.
  for (const Case& c : {Case{ten, ten + 1, "Complete. 3/3 frames is recorded", 3},
                        Case{ten + 1, ten + 1, "Complete. 1/1 frames is recorded", 1},
                        Case{ten + 1, ten, "Invalid start/end time", 0}}) {
    // Cleared per case so that the last text belongs to this case's record call.
    boxes.clear();
    dialog.setTimes(c.start, c.end);
    (void)dialog.record();
    ASSERT_FALSE(boxes.texts().empty());
    EXPECT_EQ(boxes.texts().back(), c.message);
    EXPECT_EQ(dialog.progressSteps(), c.steps) << c.message;
  }
  // Four records a second apart: 25, 50, 75 and 100 per cent, the bar stepped four times.
  const fs::path seconds_clip = dir / "q.vrx";
  (void)kv4r::testing::writeClip(seconds_clip, {{ten, 0}, {ten + 1, 0}, {ten + 2, 0}, {ten + 3, 0}},
                                 176, 112);
  std::vector<formats::ClipIndexEntry> four;
  // Indexes the clip without writing an index file; the result is the number of entries, one per
  // record.
  ASSERT_EQ(formats::IndexClipInMemory(seconds_clip.string(), {}, &four), 4);
  PartialRecordingDialog whole(seconds_clip.string(), four, boxes);
  whole.setOutputPath(QString::fromStdString((dir / "four.avi").string()));
  (void)whole.record();
  EXPECT_EQ(whole.progressSteps(), 4);
  EXPECT_EQ(whole.percentText(), "100%");
  const auto probe = kv4r::testing::runProgram(
      "/usr/bin/ffprobe",
      {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
       "stream=nb_read_frames", "-of", "csv=p=0", (dir / "four.avi").string()});
  if (fs::exists("/usr/bin/ffprobe")) {
    EXPECT_EQ(probe.exit_status, 0) << probe.err;
    // -count_frames with csv=p=0 prints only the decoded frame count of the first video stream, so
    // four records must give four frames.
    EXPECT_EQ(probe.out, "4\n") << probe.err;
  }
}

TEST(ReeloWindow, ASnapshotIsTheWholeCurrentRecord) {
  TempDir dir;
  const fs::path clip = dir / "s.vrx";
  const auto records = kv4r::testing::writeClip(clip, kv4r::testing::evenStamps(3, 100), 352, 240);
  ReeloWindow w;
  w.frame->openRequest(QString::fromStdString(clip.string()));
  ASSERT_TRUE(w.shows(0));
  // A snapshot writes the current record's bytes unchanged, so the file equals the first record
  // written.
  EXPECT_EQ(w.view().writeSnapshot((dir / "snap.jpg").string()), 1);
  EXPECT_EQ(fileBytes(dir / "snap.jpg"), records[0]);
  // A path in a missing folder gives -1 and a message box naming the file.
  EXPECT_EQ(w.view().writeSnapshot((dir / "no/such/dir.jpg").string()), -1);
  ASSERT_FALSE(w.boxes.texts().empty());
  EXPECT_EQ(w.boxes.texts().back(),
            "The file(" + (dir / "no/such/dir.jpg").string() + ") couldn't be open");
}

}  // namespace
}  // namespace kv4r::player
