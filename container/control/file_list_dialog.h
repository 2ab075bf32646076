// The "File List" dialog: the stored clips and snapshots of the storage folder in one column, and
// the player started on one of them by a double-click (the list stays open) or by OK (the list
// closes). Cancel closes without starting anything.
//
// Threads: window thread; modal.
#pragma once

#include <QDialog>
#include <functional>
#include <string>

class QPushButton;
class QTreeWidget;

namespace kv4r::container {

inline constexpr const char* kFileListTitle = "File List";
inline constexpr const char* kFileListColumn = "VRX File Name";

class CFileListDlg : public QDialog {
 public:
  // Starts the player in `player_dir` on `folder` + "/" + `name`; 1 when started, else 0.
  using Launcher = std::function<int(const std::string& player_dir, const std::string& folder,
                                     const std::string& name)>;

  // Lists listRecordings(storage_folder). A storage folder that is missing and cannot be created
  // gives an empty list without a column, and then nothing can be started.
  CFileListDlg(const std::string& storage_folder, const std::string& player_dir,
               QWidget* parent = nullptr);

  // Replaces launchPlayer (tests, hosts that start the player otherwise).
  void setLauncher(Launcher launcher) { launcher_ = std::move(launcher); }

  // The name OK starts: that of the item selected last. Clearing the selection (a press on empty
  // space) keeps it; empty until an item was selected.
  [[nodiscard]] const std::string& selectedName() const { return selected_; }

  [[nodiscard]] QTreeWidget* list() const { return list_; }
  [[nodiscard]] QPushButton* okButton() const { return ok_; }
  [[nodiscard]] QPushButton* cancelButton() const { return cancel_; }

 private:
  void launch(const std::string& name);

  std::string folder_;      // set only when the storage folder is usable
  std::string player_dir_;  // likewise
  std::string selected_;
  Launcher launcher_;
  QTreeWidget* list_ = nullptr;
  QPushButton* ok_ = nullptr;
  QPushButton* cancel_ = nullptr;
};

}  // namespace kv4r::container
