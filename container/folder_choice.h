// The confirmation rules of the folder picker's "Select", without the window: which folder a typed
// path stands for, which paths are refused, and the offer to create a missing one.
//
// Threads: the thread that may show message boxes (the picker's window thread).
#pragma once

#include <string>

#include "platform/message_boxes.h"

namespace kv4r::container {

inline constexpr const char* kInvalidFolderText = "Invalid Folder";
inline constexpr const char* kCreateFolderQuestion =
    "\n\nThis path does not exist. Do you want to create it?";
inline constexpr const char* kCreateFailedText = "Could not create folder:\n";

struct FolderChoice {
  bool accepted = false;  // false: the picker stays open for another choice
  std::string path;       // when accepted: the folder, ending with exactly one "/"
};

// Confirms the folder `typed` in the picker's edit box; an empty text stands for
// `current_folder`, the folder the picker shows.
//  - A path holding "//" anywhere (network paths included) is refused with "Invalid Folder";
//    so is a path that names something other than a folder.
//  - One trailing "/" is dropped, except from the root "/".
//  - A relative path is taken inside `current_folder`, not the program's current folder.
//  - A missing path is offered for creation: Yes creates every missing level ("Could not create
//    folder:" and the path when that fails, refused); No accepts it as it is, still missing.
[[nodiscard]] FolderChoice chooseFolder(std::string typed, const std::string& current_folder,
                                        platform::MessageBoxes& boxes);

}  // namespace kv4r::container
