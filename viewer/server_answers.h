// Reading the answers of the three server queries: the system information, the user rights page
// and a camera's name page. The queries (server_queries.cpp) fetch the answers and act on what
// these functions read; the answers are whatever the server sent, so every read stays inside the
// text given.
//
// Pure functions; any thread.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "viewer/viewer_window.h"

namespace kv4r::viewer {

// Fills `info` from a system information answer: Model, KernelVersion, OsType (only from kernel
// version 0x300 on, up to the line end and 15 characters; cleared otherwise), SupportCameraCount
// (at most 4), the digital input and output counts, SupportCameraModel and SerialNo (quoted, cut
// to 4 and 17 characters). A number the answer lacks reads as -1. Returns 1, or 0 with `info`
// untouched when the answer has no "Model=" (it is no system information).
[[nodiscard]] int readSystemInfo(std::string_view answer, ServerInfo* info);

// The four rights masks of a user rights page for server `server_number`: each PROPERTY0..3 value
// holds two 16-bit entries (server in bits 8-15, camera in bits 4-7 with 15 for every camera,
// the four rights in bits 0-3); the entries of this server set their camera in the masks of their
// rights. Returns 1 with the masks in `rights`, or 0 with every mask -1 when the page names no
// PROPERTY key at all.
int readUserRights(std::string_view answer, int server_number, std::array<int, 4>* rights);

// What a camera name page says.
enum class CameraNameRead {
  kName,          // the text between CAMNAME=" and the next quote, cut to 127 characters
  kNoName,        // the page has no CAMNAME="
  kUnterminated,  // CAMNAME=" without a closing quote
};

// Reads the camera name of a camera name page; `name` receives it only with kName.
[[nodiscard]] CameraNameRead readCameraName(std::string_view answer, std::string* name);

}  // namespace kv4r::viewer
