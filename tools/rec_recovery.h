// Start-up recovery of a segmented recording: the working files that a crash or a power cut left
// in the run's own folders are repaired and given their final names before recording begins, so
// that what was recorded up to the cut joins the other finished recordings (and their retention).
// Only working files whose final name one of the run's patterns gives are touched; files that a
// running recording (this program's or another's) still holds are left alone.
//
// Caller's thread; blocks on the walk and the repairs.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace kv4r::tools {

struct RecoveryResult {
  int repaired = 0;
  int left = 0;  // found but left as they are (no whole record, name taken, a failure)
};

// Repairs every leftover working file of `patterns` (as given to segmentPattern). `log` gets one
// line per file found. Returns the number repaired.
int recoverWorkingFiles(const std::vector<std::string>& patterns,
                        const std::function<void(const std::string&)>& log, RecoveryResult* result);

}  // namespace kv4r::tools
