/*
 * Finds leftover working files in the patterns' folders and lists each path once. Only after every
 * folder walk does it pass each file to repairWorkingFile. It counts repaired and left files in
 * *result, logs one line per file, and returns the repaired count.
 */
#include "tools/rec_recovery.h"

#include <set>

#include "tools/rec_pattern.h"
#include "tools/working_file_repair.h"

namespace kv4r::tools {
namespace {

// Whether a working file's final name (either kind) is one that a pattern gives.
bool ours(const std::vector<std::string>& patterns, const std::string& path) {
  // workingFileBase gives empty for a path that is no working file. Both final kinds are tried, so
  // a pattern of either extension claims the file.
  const std::string base = workingFileBase(path);
  if (base.empty()) return false;
  for (const std::string& pattern : patterns) {
    if (patternMatches(pattern, base + ".vrx") || patternMatches(pattern, base + ".avi")) {
      return true;
    }
  }
  return false;
}

}  // namespace

int recoverWorkingFiles(const std::vector<std::string>& patterns,
                        const std::function<void(const std::string&)>& log,
                        RecoveryResult* result) {
  *result = {};
  std::vector<std::string> found;
  std::set<std::string> seen;
  for (const std::string& pattern : patterns) {
    (void)forEachFileInPatternFolders(pattern, [&](const std::string& path) {
      // Patterns that share a folder walk it more than once, and the set keeps only the first
      // sighting, so no file is repaired twice. Any pattern may claim a file found under another's
      // folder.
      if (ours(patterns, path) && seen.insert(path).second) found.push_back(path);
    });
  }
  // Repaired after the walk, which a rename in its folder would disturb.
  for (const std::string& path : found) {
    RepairReport report;
    // Only a return of 1 counts as repaired; any other result leaves the file as it is and logs
    // report.problem.
    if (repairWorkingFile(path, &report) == 1) {
      ++result->repaired;
      if (log) {
        log("repaired " + path + " left by an earlier run: " + std::to_string(report.kept) +
            (report.avi ? " frames" : " records") + " kept, " + std::to_string(report.bytes_cut) +
            " bytes cut; now " + report.final_path);
      }
    } else {
      ++result->left;
      if (log) log("found " + path + " left by an earlier run: " + report.problem);
    }
  }
  return result->repaired;
}

}  // namespace kv4r::tools
