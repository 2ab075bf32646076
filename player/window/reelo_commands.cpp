/*
 * Holds one table of texts for every command: menu text, status prompt and tooltip. Lookups are
 * made by command id. The table is built on the first call and lives until the program ends, so
 * pointers returned by commandText stay valid.
 */
#include "player/window/reelo_commands.h"

namespace kv4r::player {

const std::vector<CommandText>& commandTexts() {
  static const std::vector<CommandText> texts = {
      {kIdOpen, "&Open...\tCtrl+O", "Open an existing document", "Open"},
      {kIdPrint, "&Print...\tCtrl+P", "Print the active document", "Print"},
      {kIdPrintPreview, "Print Pre&view", "Display full pages", "Print Preview"},
      {kIdPrintSetup, "P&rint Setup...", "Change the printer and printing options", "Print Setup"},
      {kIdRecentFile1, "Recent File", "Open this document", "Open this document"},
      {kIdExit, "E&xit", "Quit the application", "Exit"},
      {kIdBack, "Back", "play back images.", "back"},
      {kIdPlay, "Play", "play forward images.", "play"},
      {kIdPause, "Pause", "pause playing images.", "pause"},
      {kIdStop, "Stop", "Stop play image.", "Stop"},
      {kIdNextFrame, "Next Frame", "goes to next frame.", "next frame"},
      {kIdPreviousFrame, "Previous Frame", "goes to previous frame.", "Previous frame"},
      {kIdSpeed, "Speed", "Set play speed.", "Speed"},
      {kIdZoomIn, "Zoom in", "Zoom in image.", " Zoom in"},
      {kIdZoomOut, "Zoom out", "Zoom out image.", "Zoom out"},
      {kIdActualSize, "Actual size", "resize to actual size.", "Actual size"},
      {kIdPartialRecording, "Partial Recording", "Partial recording to avi.", "Partial recording"},
      {kIdSnapshot, "Snapshot", "Snapshot images.", "snap shot"},
      {kIdAbout, "&About reelo...", "Display program information", "About"},
      {32784, "x 0.1", "Play Speed 0.1 ", "x0.1"},
      {32777, "x 0.2", "Play Speed 0.2 ", "x0.2"},
      {32778, "x 0.5", "Play Speed 0.5 ", "x0.5"},
      {32779, "x 1.0", "Play Speed 1.0 ", "x1.0"},
      {32780, "x 2.0", "Play Speed 2.0 ", "x2.0"},
      {32781, "x 4.0", "Play Speed 4.0 ", "x4.0"},
      {32782, "x 8.0", "Play Speed 8.0 ", "x8.0"},
      {32783, "x 10.0", "Play Speed 10.0 ", "x10.0"},
  };
  return texts;
}

// Searches the table in order and returns the first entry whose id matches; an unknown id gives
// null.
const CommandText* commandText(int id) {
  for (const CommandText& text : commandTexts()) {
    if (text.id == id) return &text;
  }
  return nullptr;
}

}  // namespace kv4r::player
