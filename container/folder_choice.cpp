#include "container/folder_choice.h"

#include <filesystem>

namespace kv4r::container {

FolderChoice chooseFolder(std::string typed, const std::string& current_folder,
                          platform::MessageBoxes& boxes) {
  namespace fs = std::filesystem;
  std::string path = typed.empty() ? current_folder : std::move(typed);
  if (path.find("//") != std::string::npos) {
    boxes.show(kInvalidFolderText, platform::MessageIcon::Error);
    return {};
  }
  if (path.size() > 1 && path.back() == '/') path.pop_back();  // "/" itself stays
  if (!path.empty() && path.front() != '/' && !current_folder.empty()) {
    std::string base = current_folder;
    if (base.back() != '/') base += '/';
    path = base + path;
  }

  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (fs::exists(status) && !fs::is_directory(status)) {
    boxes.show(kInvalidFolderText, platform::MessageIcon::Error);
    return {};
  }
  if (!fs::exists(status) && boxes.ask(path + kCreateFolderQuestion)) {
    (void)fs::create_directories(path, error);
    if (!fs::is_directory(path, error)) {
      boxes.show(kCreateFailedText + path);
      return {};
    }
  }
  return {true, path == "/" ? path : path + "/"};
}

}  // namespace kv4r::container
