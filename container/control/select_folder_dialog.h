// The folder picker: a list of the folders (and, when asked, the files of one type) in the folder
// being browsed, the "Current Folder" edit box that follows the browsing and takes a typed path,
// and "Select" / "Cancel". "Select" confirms the edit box's text by the rules of chooseFolder(),
// which may offer to create a missing folder; a refused path keeps the picker open.
//
// Threads: window thread. Pickers keep no shared state, so several may be open at once.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>
#include <string>
#include <utility>
#include <vector>

#include "container/folder_choice.h"
#include "platform/message_boxes.h"

class QComboBox;
class QFileSystemModel;
class QLineEdit;
class QListView;
class QModelIndex;
class QPushButton;
class QToolButton;

namespace kv4r::container {

inline constexpr const char* kSelectFolderTitle = "Select folder";

class CSelectFolderDialog : public QDialog {
 public:
  // `filter` is either a list of "description|patterns" pairs ending with "||", as
  // "VRX Files (*.vrx)|*.vrx||" (patterns separated by ";"), or a bare pattern such as "*.vrx".
  // Files are listed only when `show_files` is set: all of them without a filter, else those of
  // the type chosen in "Files of type". The picker opens in `initial_folder` (or its nearest
  // existing parent; the home folder without one) and the edit box starts with `initial_folder`
  // as given, so a missing folder can be confirmed and created.
  CSelectFolderDialog(bool show_files, const std::string& initial_folder, const std::string& filter,
                      platform::MessageBoxes& boxes, QWidget* owner = nullptr);

  // "Select": on acceptance the dialog ends with Accepted and selectedPath() holds the folder.
  FolderChoice select();
  // Browses to `folder`: the list shows it and the edit box shows its path.
  void openFolder(const QString& folder);

  // The folder the list shows, without a trailing "/" (except the root).
  [[nodiscard]] std::string currentFolder() const;
  // The confirmed folder, ending with "/"; empty until "Select" accepted one.
  [[nodiscard]] const std::string& selectedPath() const { return selected_path_; }

  [[nodiscard]] QLineEdit* pathEdit() const { return edit_; }
  [[nodiscard]] QListView* folderList() const { return list_; }
  [[nodiscard]] QFileSystemModel* model() const { return model_; }
  [[nodiscard]] QPushButton* selectButton() const { return select_; }
  // "Files of type"; null unless files are shown with a filter.
  [[nodiscard]] QComboBox* typeBox() const { return types_; }

 protected:
  // Enter on a folder in the list browses into it instead of pressing "Select".
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void openEntry(const QModelIndex& index);
  void useType(int type);

  platform::MessageBoxes& boxes_;
  std::vector<std::pair<QString, QStringList>> filter_;  // description, patterns
  QString current_;
  std::string selected_path_;
  QFileSystemModel* model_ = nullptr;
  QListView* list_ = nullptr;
  QToolButton* up_ = nullptr;
  QLineEdit* edit_ = nullptr;
  QComboBox* types_ = nullptr;
  QPushButton* select_ = nullptr;
};

}  // namespace kv4r::container
