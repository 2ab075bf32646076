/*
 * listRecordings gathers the finished files the patterns match, oldest first. applyRetention first
 * deletes those past the age limit. It then walks the same list, deleting the oldest files while
 * their root's file system has less free space than reserveBytes gives. Finally it records whether
 * every root holds its reserve and the least space seen. retentionProblem rejects, at start, a
 * reserve that no file system can hold; free space always comes through the injected FreeSpaceFn,
 * of which systemFreeSpace is the statvfs one.
 */
#include "tools/rec_retention.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "formats/clip_index.h"
#include "tools/rec_pattern.h"
#include "tools/rec_text.h"

namespace kv4r::tools {
namespace {

bool endsWith(const std::string& text, const char* tail) {
  const std::size_t n = std::strlen(tail);
  // The size check keeps compare from being given an offset before the string's start.
  return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
}

std::vector<std::string> rootsOf(const std::vector<std::string>& patterns) {
  // Distinct roots in first-seen order, so each root is asked for its space once per pass.
  std::vector<std::string> roots;
  for (const std::string& pattern : patterns) {
    const std::string root = patternRoot(pattern);
    if (std::find(roots.begin(), roots.end(), root) == roots.end()) roots.push_back(root);
  }
  return roots;
}

// Deletes one recording (and a clip's index beside it); false when the recording stays.
bool deleteRecording(const RetainedFile& file, const std::string& why,
                     const std::function<void(const std::string&)>& log) {
  // A file that cannot be unlinked is still marked gone by applyRetention, so one pass tries it
  // only once.
  if (::unlink(file.path.c_str()) != 0) {
    if (errno == ENOENT) return false;  // gone already (the user, or another pass)
    if (log) log("cannot delete " + file.path + ": " + std::strerror(errno));
    return false;
  }
  std::string index;
  // The index is removed only after the clip itself went, and only when clipIndexPath returns 1; a
  // failure to remove the index is ignored.
  if (endsWith(file.path, ".vrx") && formats::clipIndexPath(file.path, &index) == 1) {
    (void)::unlink(index.c_str());
  }
  if (log) {
    log("deleted " + file.path + " (" + bytesText(file.size_bytes) + ", recorded until " +
        isoLocalTime(file.changed_s) + ") " + why);
  }
  return true;
}

}  // namespace

int systemFreeSpace(const std::string& folder, FreeSpace* space) {
  struct statvfs fs {};
  if (::statvfs(folder.c_str(), &fs) != 0) return -errno;
  // f_bavail, the blocks left to unprivileged writers, times the fragment size, taken in 64 bits;
  // e.g. 1,000,000 blocks of 4096 bytes give 4,096,000,000.
  space->available_bytes = static_cast<std::int64_t>(fs.f_bavail) * fs.f_frsize;
  space->total_bytes = static_cast<std::int64_t>(fs.f_blocks) * fs.f_frsize;
  return 1;
}

bool retentionWanted(const RetentionOptions& o) {
  return o.keep_free_bytes > 0 || o.keep_free_percent > 0 || o.max_age_s > 0;
}

std::int64_t reserveBytes(const RetentionOptions& o, std::int64_t total_bytes) {
  // The percentage share is truncated, and the larger of the two reserves wins; e.g. 5% of
  // 200,000,000,000 bytes is 10,000,000,000, which beats a keep_free_bytes of 1,000,000,000.
  const auto share =
      static_cast<std::int64_t>(static_cast<double>(total_bytes) * o.keep_free_percent / 100.0);
  return std::max(o.keep_free_bytes, share);
}

std::string retentionProblem(const RetentionOptions& options,
                             const std::vector<std::string>& patterns,
                             const FreeSpaceFn& free_space) {
  // The percent is checked first, as a reserve of 100% or more fails on every file system whatever
  // its size.
  if (options.keep_free_percent >= 100) return "a reserve of 100% or more leaves no room";
  // With no byte reserve, a percent below 100 can never reach the total, so no file system needs
  // asking.
  if (options.keep_free_bytes <= 0) return {};
  for (const std::string& root : rootsOf(patterns)) {
    FreeSpace space;
    // A root whose free space cannot be read is passed over rather than refused.
    if (free_space(root, &space) != 1) continue;
    if (reserveBytes(options, space.total_bytes) >= space.total_bytes) {
      return "the reserve of " + bytesText(options.keep_free_bytes) + " is as large as the " +
             bytesText(space.total_bytes) + " file system of " + root +
             ": every recording would be deleted as soon as it ends";
    }
  }
  return {};
}

std::vector<RetainedFile> listRecordings(const std::vector<std::string>& patterns) {
  std::vector<RetainedFile> files;
  std::set<std::string> seen;
  for (const std::string& pattern : patterns) {
    const std::string root = patternRoot(pattern);
    (void)forEachFileInPatternFolders(pattern, [&](const std::string& path) {
      // Finished recordings only: a working file never ends in .vrx or .avi.
      if (!(endsWith(path, ".vrx") || endsWith(path, ".avi")) || !patternMatches(pattern, path) ||
          !seen.insert(path).second) {
        return;
      }
      struct stat st {};
      // lstat does not follow a link, and a link is no regular file, so retention never deletes
      // through one.
      if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
      files.push_back({path, static_cast<std::int64_t>(st.st_size),
                       static_cast<std::int64_t>(st.st_mtime), root});
    });
  }
  // Equal change times fall back to path order, so the order is the same on every pass.
  std::sort(files.begin(), files.end(), [](const RetainedFile& a, const RetainedFile& b) {
    return a.changed_s != b.changed_s ? a.changed_s < b.changed_s : a.path < b.path;
  });
  return files;
}

int applyRetention(const RetentionOptions& options, const std::vector<std::string>& patterns,
                   const FreeSpaceFn& free_space, std::int64_t now_s,
                   const std::function<void(const std::string&)>& log, RetentionResult* result) {
  *result = {};
  std::vector<RetainedFile> files = listRecordings(patterns);
  // gone marks files handled by either phase, deleted or not, so the reserve phase skips what the
  // age phase already tried.
  std::vector<bool> gone(files.size(), false);
  auto remove = [&](std::size_t i, const std::string& why) {
    if (deleteRecording(files[i], why, log)) {
      ++result->deleted;
      result->freed_bytes += files[i].size_bytes;
    }
    // Marked even when deletion failed, so the pass never tries a file twice.
    gone[i] = true;
  };
  if (options.max_age_s > 0) {
    for (std::size_t i = 0; i < files.size(); ++i) {
      // Age is now minus last change; with a limit of 86400, a file changed at 1000 goes at now
      // 87400 or later. A clock behind the files gives a negative age and keeps them.
      if (now_s - files[i].changed_s >= options.max_age_s) {
        remove(i, "as it is older than " + durationText(options.max_age_s));
      }
    }
  }
  // Oldest first, each file system until its reserve holds. The free space is asked again after
  // every deletion: it is what the file system says, not a sum of our own.
  auto shortOfReserve = [&](const std::string& root, FreeSpace* space) {
    return free_space(root, space) == 1 &&
           space->available_bytes < reserveBytes(options, space->total_bytes);
  };
  if (options.keep_free_bytes > 0 || options.keep_free_percent > 0) {
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (gone[i]) continue;
      FreeSpace space;
      // Walking the sorted list means the oldest file on a short root goes first. A file whose
      // root holds its reserve, or whose root's space cannot be read, is kept.
      if (!shortOfReserve(files[i].root, &space)) continue;
      remove(i, "to keep " + bytesText(reserveBytes(options, space.total_bytes)) + " free");
    }
    // Both result figures are filled only when a reserve is set; an age-only pass leaves
    // reserve_held true and available_bytes at -1.
    for (const std::string& root : rootsOf(patterns)) {
      FreeSpace space;
      // reserve_held turns false if any root is still short after all deletions.
      if (shortOfReserve(root, &space)) result->reserve_held = false;
      // Space is asked again for the least-free figure; it stays -1 when no root answers.
      if (free_space(root, &space) == 1 &&
          (result->available_bytes < 0 || space.available_bytes < result->available_bytes)) {
        result->available_bytes = space.available_bytes;
      }
    }
  }
  return result->deleted;
}

}  // namespace kv4r::tools
