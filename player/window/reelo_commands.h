// The player's commands as the menus, the toolbar and the status line know them: identifiers,
// menu texts, status-line prompts and tooltips, the toolbar's order and the speed items.
#pragma once

#include <array>
#include <vector>

namespace kv4r::player {

enum CommandId : int {
  kIdOpen = 57601,
  kIdPrint = 57607,
  kIdPrintPreview = 57609,
  kIdPrintSetup = 57606,
  kIdRecentFile1 = 57616,  // up to kIdRecentFile1 + 3
  kIdExit = 57665,
  kIdBack = 32774,
  kIdPlay = 32775,
  kIdPause = 32773,
  kIdStop = 59399,
  kIdNextFrame = 59400,
  kIdPreviousFrame = 59390,
  kIdSpeed = 59407,
  kIdZoomIn = 59404,
  kIdZoomOut = 59405,
  kIdActualSize = 59406,
  kIdPartialRecording = 59401,
  kIdSnapshot = 59402,
  kIdAbout = 57664,
};

inline constexpr int kRecentFileCount = 4;
inline constexpr int kMenuResource = 128;
inline constexpr int kSpeedMenuResource = 133;

// The speed items of menu 133, in the order of kSpeedItems.
inline constexpr std::array<int, 8> kSpeedIds = {32784, 32777, 32778, 32779,
                                                 32780, 32781, 32782, 32783};

// Positions of the toolbar: a command id, or 0 for a separator.
inline constexpr std::array<int, 15> kToolbarLayout = {
    kIdBack,   kIdPlay,    kIdPause,      kIdStop, kIdPreviousFrame,    kIdNextFrame, kIdSpeed, 0,
    kIdZoomIn, kIdZoomOut, kIdActualSize, 0,       kIdPartialRecording, kIdSnapshot,  kIdPrint};

struct CommandText {
  int id = 0;
  const char* menu = "";     // with its mnemonic and shortcut text
  const char* prompt = "";   // the status line's text while the item is highlighted
  const char* tooltip = "";  // the toolbar button's tooltip
};

// Every command with its texts; the speed items included.
[[nodiscard]] const std::vector<CommandText>& commandTexts();
// The texts of one command, or null.
[[nodiscard]] const CommandText* commandText(int id);

}  // namespace kv4r::player
