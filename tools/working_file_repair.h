// Repair of the working files an interrupted recording (a crash, a power cut) leaves behind: a clip
// keeps its whole records and loses a record cut short at its end; an AVI gets headers and an index
// for its complete chunks. The file then gets its final name, which is never taken from an
// existing file. `vrxtool repair` and the recorder's start-up recovery both use it.
//
// Working files are "NAME.tmp", "NAME.avi.tmp" (the second working file of two recordings with one
// name) and "NAME.tmp.N" (set aside by a later recording of that name). Any thread; blocks on file
// I/O.
#pragma once

#include <cstdint>
#include <string>

namespace kv4r::tools {

enum RepairCode : int {
  kRepairNotWorkingFile = -1,  // the name is none of the three forms
  kRepairFinalTaken = -2,      // a file has the final name already
  kRepairNothingWhole = -3,    // not one whole record or frame: left as it is
  kRepairInUse = -4,           // a running recording holds the file's lock
  kRepairFailed = -5,          // a read, write or rename failed
};

[[nodiscard]] const char* repairCodeName(int code);

// What one repair did, or why it left the file as it is.
struct RepairReport {
  std::string final_path;  // the name the file got (or would have got)
  bool avi = false;        // an AVI working file (it starts with "RIFF"), else a clip
  long long kept = 0;      // records (clip) or frames (AVI) kept
  std::int64_t bytes_cut = 0;
  std::string problem;  // for a negative result: the reason, as a message's end
};

// The final name of a working file without its extension: "cam1.tmp" and "cam1.avi.tmp" give
// "cam1", "cam1.tmp.2" gives "cam1.2". Empty when `path` is no working file's name.
[[nodiscard]] std::string workingFileBase(const std::string& path);

// Repairs the working file `path` and gives it its final name (base + ".vrx" or ".avi" by its
// content). 1 when done, or a negative RepairCode with report->problem set; the file is then left
// as it is.
[[nodiscard]] int repairWorkingFile(const std::string& path, RepairReport* report);

}  // namespace kv4r::tools
