// The folder picker: its confirmation rules with scripted answers, and the window browsed with the
// mouse and keys on the offscreen platform.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTest>
#include <filesystem>

#include "container/control/select_folder_dialog.h"
#include "container/folder_choice.h"
#include "tests/support/qt_test_app.h"
#include "tests/support/test_env.h"

namespace kv4r::container {
namespace {

namespace fs = std::filesystem;
using kv4r::testing::pumpUntil;
using kv4r::testing::TempDir;
using kv4r::testing::writeFile;
using platform::RecordingMessageBoxes;
using Texts = std::vector<std::string>;

// The chosen path always ends in one slash: a typed path keeps its slash, an empty one takes the
// current folder, "/" stays the root, and "sub/" is joined to the current folder.
TEST(FolderChoice, TypedEmptyRootAndRelativePathsEndWithOneSlash) {
  TempDir dir;
  const std::string here = dir.path().string();
  fs::create_directories(dir / "sub");
  RecordingMessageBoxes boxes;
  EXPECT_EQ(chooseFolder(here + "/", "/", boxes).path, here + "/");
  EXPECT_EQ(chooseFolder("", here, boxes).path, here + "/");
  EXPECT_EQ(chooseFolder("/", here, boxes).path, "/");
  EXPECT_EQ(chooseFolder("sub/", here, boxes).path, here + "/sub/");
  // None of the accepted paths above shows a message.
  EXPECT_TRUE(boxes.texts().empty());

  writeFile(dir / "file", "x");
  // A path beginning with a double slash, a doubled slash inside a path and a path naming a
  // regular file are each refused with exactly one "Invalid Folder" box.
  for (const std::string& typed : {std::string("//server/share"), here + "//sub", here + "/file"}) {
    RecordingMessageBoxes refusing;
    EXPECT_FALSE(chooseFolder(typed, here, refusing).accepted) << typed;
    EXPECT_EQ(refusing.texts(), Texts{"Invalid Folder"}) << typed;
  }
}

TEST(FolderChoice, MissingNestedPathIsCreatedOnYesAndKeptOnNo) {
  TempDir dir;
  const std::string nested = (dir / "a" / "b" / "c").string();
  RecordingMessageBoxes boxes;
  // With No answered, the path is still returned with its slash, but nothing is created; the
  // question shows the path, two newlines and the prompt.
  boxes.queueAnswer(false);
  EXPECT_EQ(chooseFolder(nested, "/", boxes).path, nested + "/");
  EXPECT_FALSE(fs::exists(dir / "a"));
  EXPECT_EQ(boxes.texts(),
            Texts{nested + "\n\nThis path does not exist. Do you want to create it?"});
  // With Yes answered, all three missing levels are created in one go.
  boxes.queueAnswer(true);
  EXPECT_EQ(chooseFolder(nested + "/", "/", boxes).path, nested + "/");
  EXPECT_TRUE(fs::is_directory(nested));

  writeFile(dir / "f", "x");
  // A folder cannot be made beneath a regular file, so even after Yes the choice is refused and
  // the failure text names the path.
  const std::string blocked = (dir / "f" / "g").string();
  boxes.queueAnswer(true);
  EXPECT_FALSE(chooseFolder(blocked, "/", boxes).accepted);
  EXPECT_EQ(boxes.texts().back(), "Could not create folder:\n" + blocked);
}

// The names the picker lists, once its model has read the folder.
Texts shownNames(CSelectFolderDialog& dialog, int count) {
  QFileSystemModel* model = dialog.model();
  const QModelIndex root = dialog.folderList()->rootIndex();
  // The model reads the folder in the background, so its rows are awaited until they number
  // `count`; EXPECT, not ASSERT, because this helper returns a value.
  EXPECT_TRUE(pumpUntil([&] { return model->rowCount(root) == count; })) << model->rowCount(root);
  Texts names;
  for (int row = 0; row < model->rowCount(root); ++row) {
    names.push_back(model->fileName(model->index(row, 0, root)).toStdString());
  }
  // Sorted, so the result does not depend on the model's row order.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(SelectFolderDialog, BrowsingKeepsTheEditInStepAndSelectConfirms) {
  (void)kv4r::testing::qtTestApp();
  TempDir dir;
  fs::create_directories(dir / "sub" / "inner");
  writeFile(dir / "clip.vrx", "x");
  RecordingMessageBoxes boxes;
  // With the first argument false only folders are listed, so clip.vrx is left out and "sub" is
  // the single row.
  CSelectFolderDialog dialog(false, dir.path().string(), "", boxes, nullptr);
  dialog.show();
  EXPECT_EQ(dialog.windowTitle(), "Select folder");
  EXPECT_EQ(dialog.pathEdit()->text().toStdString(), dir.path().string());
  ASSERT_EQ(shownNames(dialog, 1), Texts{"sub"});

  // A double-click opens "sub"; Enter on "inner" opens it without confirming anything.
  QListView* list = dialog.folderList();
  const QPoint sub =
      list->visualRect(dialog.model()->index(QString::fromStdString((dir / "sub").string())))
          .center();
  // A click before the double-click, as a user makes it.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, sub);
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, sub);
  EXPECT_EQ(dialog.pathEdit()->text().toStdString(), (dir / "sub").string());
  ASSERT_EQ(shownNames(dialog, 1), Texts{"inner"});
  const std::string inner = (dir / "sub" / "inner").string();
  list->setCurrentIndex(dialog.model()->index(QString::fromStdString(inner)));
  // Enter on a folder opens it without closing the dialog.
  QTest::keyClick(list, Qt::Key_Return);
  EXPECT_EQ(dialog.currentFolder(), inner);
  EXPECT_TRUE(dialog.isVisible());

  // A refused path keeps the picker open; an empty edit box takes the folder shown.
  dialog.pathEdit()->setText("//x");
  QTest::mouseClick(dialog.selectButton(), Qt::LeftButton);
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_EQ(boxes.texts(), Texts{"Invalid Folder"});
  // With the edit box empty, Select takes the folder shown, with a trailing slash.
  dialog.pathEdit()->clear();
  QTest::mouseClick(dialog.selectButton(), Qt::LeftButton);
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(dialog.selectedPath(), inner + "/");
}

TEST(SelectFolderDialog, FilesOfTheFilterTypeAndAMissingInitialFolder) {
  (void)kv4r::testing::qtTestApp();
  TempDir dir;
  fs::create_directories(dir / "sub");
  writeFile(dir / "clip.vrx", "x");
  writeFile(dir / "note.txt", "x");
  const std::string missing = (dir / "new" / "rec").string();
  RecordingMessageBoxes boxes;
  // With the first argument true, files matching the filter are listed as well; the filter is
  // written as description, bar, pattern and two bars, and the box shows the description.
  CSelectFolderDialog dialog(true, missing, "VRX Files (*.vrx)|*.vrx||", boxes, nullptr);
  dialog.show();
  // It opens in the nearest existing folder, yet offers the missing one for creation.
  EXPECT_EQ(dialog.currentFolder(), dir.path().string());
  EXPECT_EQ(dialog.pathEdit()->text().toStdString(), missing);
  ASSERT_NE(dialog.typeBox(), nullptr);
  EXPECT_EQ(dialog.typeBox()->currentText(), "VRX Files (*.vrx)");
  EXPECT_EQ(shownNames(dialog, 2), (Texts{"clip.vrx", "sub"}));
  boxes.queueAnswer(true);
  (void)dialog.select();
  EXPECT_EQ(dialog.selectedPath(), missing + "/");
  EXPECT_TRUE(fs::is_directory(missing));
}

}  // namespace
}  // namespace kv4r::container
