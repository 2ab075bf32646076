// The storage folder's recordings, the "File List" dialog driven by the mouse and keys, and the
// start of a stand-in player that writes down the arguments it was given.
#include "container/file_list.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <filesystem>

#include "container/control/file_list_dialog.h"
#include "tests/support/qt_test_app.h"
#include "tests/support/test_env.h"

namespace kv4r::container {
namespace {

namespace fs = std::filesystem;
using kv4r::testing::pumpUntil;
using kv4r::testing::readFile;
using kv4r::testing::TempDir;
using kv4r::testing::writeFile;

// A "reelo" in `config` that writes "<argument count>|<first argument>" to reelo.out.
void writeStandInPlayer(const fs::path& config) {
  fs::create_directories(config);
  writeFile(
      config / "reelo",
      "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" >\"$0.tmp\" && mv \"$0.tmp\" \"$0.out\"\nexit 0\n");
  fs::permissions(config / "reelo", fs::perms::owner_all);
}

// Players started by this process that have ended and were not reaped (`ended`), or still run.
int playerChildren(bool ended) {
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string stat = readFile(entry.path() / "stat");
    const std::size_t close = stat.rfind(')');
    char state = 0;
    int parent = 0;
    if (stat.find("(reelo)") != std::string::npos &&
        std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) == 2 &&
        parent == ::getpid() && (state == 'Z') == ended) {
      ++count;
    }
  }
  return count;
}

// A row's centre, or the list's empty space below its rows (row -1).
QPoint pointAt(QTreeWidget* list, int row) {
  return row < 0 ? QPoint(5, list->viewport()->height() - 3)
                 : list->visualItemRect(list->topLevelItem(row)).center();
}

void press(QTreeWidget* list, int row) {
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, pointAt(list, row));
}

// A user's double-click: the widget's test event alone lacks the press that comes first.
void doubleClick(QTreeWidget* list, int row) {
  press(list, row);
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, pointAt(list, row));
}

TEST(FileList, ClipsFirstThenPicturesOnlyWhenThereAreClips) {
  TempDir dir;
  for (const char* name : {"b.vrx", "a.VRX", "c.jpg", "note.txt", "vrx", "x.vrx.bak"}) {
    writeFile(dir / name, "x");
  }
  fs::create_directories(dir / "folder.vrx");
  std::vector<std::string> list = listRecordings(dir.path().string());
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[3], "c.jpg");
  std::sort(list.begin(), list.end() - 1);  // the clips come in listing order
  EXPECT_EQ(list, (std::vector<std::string>{"a.VRX", "b.vrx", "folder.vrx", "c.jpg"}));

  TempDir pictures;
  writeFile(pictures / "p.jpg", "x");
  EXPECT_TRUE(listRecordings(pictures.path().string()).empty());
  EXPECT_TRUE(listRecordings((dir / "missing").string()).empty());
}

TEST(FileListDialog, PressDoubleClickKeysOkAndCancel) {
  (void)kv4r::testing::qtTestApp();
  TempDir dir;
  for (const char* name : {"1.vrx", "2.vrx", "3.jpg"}) writeFile(dir / name, "x");
  std::vector<std::string> calls;
  const auto record = [&](const std::string& player, const std::string& folder,
                          const std::string& name) {
    calls.push_back(player + "|" + folder + "|" + name);
    return 1;
  };
  CFileListDlg dialog(dir.path().string(), "/cfg", nullptr);
  dialog.setLauncher(record);
  dialog.show();
  QTreeWidget* list = dialog.list();
  ASSERT_EQ(list->topLevelItemCount(), 3);
  EXPECT_EQ(list->headerItem()->text(0), "VRX File Name");
  list->setFocus();
  EXPECT_EQ(dialog.selectedName(), "");

  // A press selects; a press on empty space keeps the name.
  const std::string second = list->topLevelItem(1)->text(0).toStdString();
  press(list, 1);
  EXPECT_EQ(dialog.selectedName(), second);
  press(list, -1);
  EXPECT_EQ(dialog.selectedName(), second);

  // A double-click starts the player and leaves the list open; on empty space it does nothing.
  doubleClick(list, 2);
  EXPECT_EQ(calls, std::vector<std::string>{"/cfg|" + dir.path().string() + "|3.jpg"});
  EXPECT_TRUE(dialog.isVisible());
  doubleClick(list, -1);
  EXPECT_EQ(calls.size(), 1u);

  // The keyboard moves the selection, and OK starts what it shows, then closes.
  QTest::keyClick(list, Qt::Key_Up);
  QTest::mouseClick(dialog.okButton(), Qt::LeftButton);
  EXPECT_EQ(calls.back(), "/cfg|" + dir.path().string() + "|" + second);
  EXPECT_FALSE(dialog.isVisible());

  // OK without a click, Cancel after one, and OK where the storage folder cannot be made start
  // nothing.
  CFileListDlg untouched(dir.path().string(), "/cfg", nullptr);
  CFileListDlg cancelled(dir.path().string(), "/cfg", nullptr);
  CFileListDlg broken((dir / "no" / "such").string(), "/cfg", nullptr);
  for (CFileListDlg* other : {&untouched, &cancelled, &broken}) {
    other->setLauncher(record);
    other->show();
  }
  QTest::mouseClick(untouched.okButton(), Qt::LeftButton);
  press(cancelled.list(), 0);
  QTest::mouseClick(cancelled.cancelButton(), Qt::LeftButton);
  EXPECT_EQ(broken.list()->columnCount(), 0);
  QTest::mouseClick(broken.okButton(), Qt::LeftButton);
  EXPECT_EQ(calls.size(), 2u);
  EXPECT_FALSE(cancelled.isVisible());
  // A missing storage folder one level deep is made, and listed empty.
  CFileListDlg created((dir / "new").string(), "/cfg", nullptr);
  EXPECT_TRUE(fs::is_directory(dir / "new"));
  EXPECT_EQ(created.list()->columnCount(), 1);
}

TEST(PlayerLaunch, ThePlayerGetsThePathAsOneArgumentAndEndedOnesAreReaped) {
  (void)kv4r::testing::qtTestApp();
  TempDir dir;
  const fs::path config = dir / "config";
  const fs::path storage = dir / "my clips";
  writeStandInPlayer(config);
  fs::create_directories(storage);
  writeFile(storage / "cam 1.vrx", "x");
  EXPECT_EQ(launchPlayer((dir / "nowhere").string(), storage.string(), "cam 1.vrx"), 0);

  // Through the dialog with the real launcher.
  CFileListDlg dialog(storage.string(), config.string(), nullptr);
  dialog.show();
  ASSERT_EQ(dialog.list()->topLevelItemCount(), 1);
  doubleClick(dialog.list(), 0);
  ASSERT_TRUE(pumpUntil([&] { return fs::exists(config / "reelo.out"); }));
  EXPECT_EQ(readFile(config / "reelo.out"), "1|" + (storage / "cam 1.vrx").string());

  // Once that player has ended, the next launch reaps it.
  ASSERT_TRUE(pumpUntil([] { return playerChildren(false) == 0; }));
  ASSERT_GE(playerChildren(true), 1);
  ASSERT_EQ(launchPlayer(config.string(), storage.string(), "b.vrx"), 1);
  ASSERT_TRUE(pumpUntil([&] { return readFile(config / "reelo.out").ends_with("b.vrx"); }));
  ASSERT_TRUE(pumpUntil([] { return playerChildren(false) == 0; }));
  EXPECT_EQ(playerChildren(true), 1) << "an ended player was not reaped";
}

}  // namespace
}  // namespace kv4r::container
