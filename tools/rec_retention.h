// Retention of a segmented recording: the oldest finished recordings are deleted until the free
// space reserve holds on each file system that takes recordings, and nothing older than the
// longest age is kept. Only finished files (".vrx", ".avi") that one of the run's name patterns
// gives, under the patterns' own folders, are ever deleted (with a clip's ".lst" index beside it);
// working files, other files and links are never touched. Age and order go by a file's last
// change (its recording's end, on our clock), which a server clock that is wrong cannot upset.
//
// Plain functions on the caller's thread; they block on directory walks and deletions.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kv4r::tools {

// Free and total bytes of the file system that holds a folder.
struct FreeSpace {
  std::int64_t available_bytes = 0;  // what an unprivileged writer may still use
  std::int64_t total_bytes = 0;
};

// Fills *space for `folder`; 1, or a negative errno value. statvfs by default; tests inject one.
using FreeSpaceFn = std::function<int(const std::string& folder, FreeSpace* space)>;

[[nodiscard]] int systemFreeSpace(const std::string& folder, FreeSpace* space);

struct RetentionOptions {
  std::int64_t keep_free_bytes = 0;  // reserve in bytes (0: none) ...
  double keep_free_percent = 0;      // ... or in percent of the file system (0: none)
  std::int64_t max_age_s = 0;        // 0: no age limit
};

// Whether retention has anything to do.
[[nodiscard]] bool retentionWanted(const RetentionOptions& options);

// The reserve in bytes on a file system of `total_bytes`.
[[nodiscard]] std::int64_t reserveBytes(const RetentionOptions& options, std::int64_t total_bytes);

// A configuration that could only ever delete what it records: the reserve of some pattern's file
// system is at least as large as that file system. The reason in words, or empty when sound.
// Checked at start, after the patterns' root folders exist.
[[nodiscard]] std::string retentionProblem(const RetentionOptions& options,
                                           const std::vector<std::string>& patterns,
                                           const FreeSpaceFn& free_space);

// One finished recording that retention may delete.
struct RetainedFile {
  std::string path;
  std::int64_t size_bytes = 0;
  std::int64_t changed_s = 0;  // last change, seconds since 1970
  std::string root;            // the pattern root it lies under (for the free space)
};

// The finished recordings the patterns give, oldest first (then by name).
[[nodiscard]] std::vector<RetainedFile> listRecordings(const std::vector<std::string>& patterns);

struct RetentionResult {
  int deleted = 0;
  std::int64_t freed_bytes = 0;
  bool reserve_held = true;           // after the pass, on every file system
  std::int64_t available_bytes = -1;  // the least free space seen after the pass (-1: unknown)
};

// One retention pass at `now_s` (seconds since 1970): deletes recordings older than the age, then
// the oldest ones while a file system is short of its reserve. `log` gets one line per deletion
// and per failure. Returns the number of files deleted.
int applyRetention(const RetentionOptions& options, const std::vector<std::string>& patterns,
                   const FreeSpaceFn& free_space, std::int64_t now_s,
                   const std::function<void(const std::string&)>& log, RetentionResult* result);

}  // namespace kv4r::tools
