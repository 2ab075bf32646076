// File-name patterns of a segmented recording: a path with placeholders that each segment's name is
// made from, and that tells the recorder's own files apart from anything else in its folders
// (retention and start-up recovery touch nothing that the pattern does not give).
//
//   %c  camera number         %Y  year, 4 digits      %m, %d, %H  month, day, hour, 2 digits
//   %T  date and time, "YYYYMMDD_HHhMMmSSs"            %%  a percent sign
//
// Times are the first record's capture time as the server stamped it. A name that is taken already
// (the server's clock went back) gets ".2", ".3", ... before its extension; matching allows that.
// Plain functions; any thread.
#pragma once

#include <functional>
#include <string>

#include "formats/frame_record.h"

namespace kv4r::tools {

// What is wrong with a pattern (an unknown placeholder, a placeholder in the extension, no file
// name), or empty when it is sound.
[[nodiscard]] std::string patternProblem(const std::string& pattern);

// The pattern a segmented run names its files by: `pattern` with its extension replaced by
// `extension` (".vrx", ".avi"), and "_%T" put before it when the file name has no %T, so that every
// segment gets a name of its own.
[[nodiscard]] std::string segmentPattern(const std::string& pattern, const std::string& extension);

// The name `pattern` gives camera `camera`'s file that starts at `time`.
[[nodiscard]] std::string expandPattern(const std::string& pattern, int camera,
                                        const formats::CivilTime& time);

// `path` with ".N" put before its extension ("a/b.vrx", 2 -> "a/b.2.vrx"); `path` itself for 1.
[[nodiscard]] std::string numberedPath(const std::string& path, int number);

// Whether `path` is a name that `pattern` gives (any camera, any time, with or without ".N"),
// element by element; the path is spelt as the pattern is (relative or absolute alike).
[[nodiscard]] bool patternMatches(const std::string& pattern, const std::string& path);

// The folder the pattern's files lie under: its leading folders without placeholders; "." when
// the pattern has none.
[[nodiscard]] std::string patternRoot(const std::string& pattern);

// Calls `visit` with the path of every regular file (spelt as the pattern spells its names) in
// the folders under patternRoot that the pattern's folder elements match. Links are not followed;
// unreadable folders are skipped. Returns the number of files visited.
int forEachFileInPatternFolders(const std::string& pattern,
                                const std::function<void(const std::string& path)>& visit);

}  // namespace kv4r::tools
