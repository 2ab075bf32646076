/*
 * Checks, builds and matches the file names of segmented recordings. Patterns and paths are split
 * into slash-separated elements, and each element is matched on its own: placeholders are fixed
 * runs of digits, one or two digits for the camera, and %T by its shape. The last element may also
 * carry a .N number before its extension. Walking the folders starts from the leading folders
 * without placeholders and goes down only into folders whose names match the next element.
 */
#include "tools/rec_pattern.h"

#include <cstdio>
#include <filesystem>
#include <string_view>
#include <vector>

#include "formats/clip_writer.h"

namespace kv4r::tools {
namespace {

namespace fs = std::filesystem;

// %c matches at most two digits, so camera numbers above 99 never match.
constexpr int kMaxCameraDigits = 2;

struct PathParts {
  bool absolute = false;
  std::vector<std::string> parts;  // empty elements ("//") dropped
};

// Example: "/a//b/" gives absolute with {a, b}; the loop runs once past the last slash so that the
// final element is taken.
PathParts splitPath(std::string_view path) {
  PathParts out;
  out.absolute = !path.empty() && path.front() == '/';
  std::size_t at = 0;
  while (at <= path.size()) {
    const std::size_t slash = std::min(path.find('/', at), path.size());
    if (slash > at) out.parts.emplace_back(path.substr(at, slash - at));
    at = slash + 1;
  }
  return out;
}

// False when fewer than count characters remain from at.
bool digitsAt(std::string_view text, std::size_t at, std::size_t count) {
  if (text.size() < at + count) return false;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

// "YYYYMMDD_HHhMMmSSs" at the start of `text`.
constexpr std::string_view kStampShape = "dddddddd_ddhddmdds";

// Digits are checked for form only, so 99 in the month position still matches.
bool stampAtStart(std::string_view text) {
  if (text.size() < kStampShape.size()) return false;
  for (std::size_t i = 0; i < kStampShape.size(); ++i) {
    if (kStampShape[i] == 'd' ? !digitsAt(text, i, 1) : text[i] != kStampShape[i]) return false;
  }
  return true;
}

// Whether the whole of `name` is what the pattern element `pattern` gives.
bool matchElement(std::string_view pattern, std::string_view name) {
  // Literal characters, and a % at the very end, must match the name one for one.
  while (!pattern.empty()) {
    if (pattern[0] != '%' || pattern.size() < 2) {
      if (name.empty() || name[0] != pattern[0]) return false;
      pattern.remove_prefix(1);
      name.remove_prefix(1);
      continue;
    }
    const char kind = pattern[1];
    pattern.remove_prefix(2);
    std::size_t width = 0;
    switch (kind) {
      case '%':
        if (name.empty() || name[0] != '%') return false;
        width = 1;
        break;
      case 'Y':
        width = 4;
        break;
      case 'm':
      case 'd':
      case 'H':
        width = 2;
        break;
      case 'T':
        // %T checks its own shape, so the digit check below skips it.
        if (!stampAtStart(name)) return false;
        width = kStampShape.size();
        break;
      case 'c':
        // One or two digits: try each width against the rest.
        for (std::size_t n = 1; n <= kMaxCameraDigits && digitsAt(name, 0, n); ++n) {
          if (matchElement(pattern, name.substr(n))) return true;
        }
        return false;
      default:
        return false;
    }
    if (kind != '%' && kind != 'T' && !digitsAt(name, 0, width)) return false;
    name.remove_prefix(width);
  }
  // The name must be used up exactly.
  return name.empty();
}

// As matchElement, and also with a ".N" before the extension.
bool matchFileName(std::string_view pattern, std::string_view name) {
  // Example: pattern "cam%c.vrx" and name "cam3.2.vrx" fail as a whole; dropping the digits
  // between the last two dots gives "cam3.vrx", which matches.
  if (matchElement(pattern, name)) return true;
  const std::size_t dot = name.rfind('.');
  // No dot, or a dot only at the start, leaves no room for a .N.
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::size_t number_dot = name.rfind('.', dot - 1);
  // The part between the two dots must be a non-empty run of digits.
  if (number_dot == std::string_view::npos || number_dot + 1 == dot ||
      !digitsAt(name, number_dot + 1, dot - number_dot - 1)) {
    return false;
  }
  std::string plain(name.substr(0, number_dot));
  plain += name.substr(dot);
  return matchElement(pattern, plain);
}

// How many leading elements of a pattern form its root: the folders before the first with a
// placeholder.
std::size_t rootLength(const PathParts& pattern) {
  std::size_t n = 0;
  while (n + 1 < pattern.parts.size() && pattern.parts[n].find('%') == std::string::npos) ++n;
  return n;
}

std::string joinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

int walk(const std::string& folder, const std::vector<std::string>& rest, std::size_t level,
         const std::function<void(const std::string&)>& visit) {
  int visited = 0;
  std::error_code error;
  // An empty folder means the current one, yet names are joined without a "./" prefix, so visited
  // paths are spelt as the pattern is.
  fs::directory_iterator it(folder.empty() ? fs::path(".") : fs::path(folder), error);
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    const std::string name = it->path().filename().string();
    // symlink_status does not follow links, so a link is neither a folder nor a regular file here
    // and is skipped.
    const fs::file_status status = it->symlink_status(error);
    if (error) {
      error.clear();
      continue;
    }
    const std::string path = joinPath(folder, name);
    // At the last level, every regular file is visited; its name is not matched against the
    // pattern here.
    if (level + 1 == rest.size()) {
      if (fs::is_regular_file(status)) {
        visit(path);
        ++visited;
      }
    } else if (fs::is_directory(status) && matchElement(rest[level], name)) {
      visited += walk(path, rest, level + 1, visit);
    }
  }
  return visited;
}

}  // namespace

std::string patternProblem(const std::string& pattern) {
  const PathParts parts = splitPath(pattern);
  // A trailing slash, or nothing but slashes, leaves no file name.
  if (parts.parts.empty() || pattern.back() == '/') return "it names no file";
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%') continue;
    if (i + 1 == pattern.size() ||
        std::string_view("cYmdHT%").find(pattern[i + 1]) == std::string_view::npos) {
      return "unknown placeholder \"" + pattern.substr(i, 2) + "\" (known: %c %Y %m %d %H %T %%)";
    }
    ++i;
  }
  const std::string& file = parts.parts.back();
  const std::size_t dot = file.rfind('.');
  // Only placeholders after the last dot of the file name are refused.
  if (dot != std::string::npos && file.find('%', dot) != std::string::npos) {
    return "a placeholder in the extension would be replaced by .vrx or .avi";
  }
  return {};
}

std::string segmentPattern(const std::string& pattern, const std::string& extension) {
  std::string out = formats::replaceExtension(pattern, extension);
  const std::size_t slash = out.rfind('/');
  const std::size_t name_at = slash == std::string::npos ? 0 : slash + 1;
  // Only a %T in the file name itself counts; one in a folder does not.
  if (out.find("%T", name_at) != std::string::npos) return out;
  const std::size_t stem_end = out.size() - extension.size();
  // Example: "rec/cam%c.avi" with ".vrx" gives "rec/cam%c_%T.vrx"; an empty stem gives "%T.vrx"
  // without the underscore.
  return out.substr(0, stem_end) + (stem_end > name_at ? "_%T" : "%T") + extension;
}

std::string expandPattern(const std::string& pattern, int camera, const formats::CivilTime& t) {
  std::string out;
  char text[40];
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    // A % at the very end is copied as written.
    if (pattern[i] != '%' || i + 1 == pattern.size()) {
      out += pattern[i];
      continue;
    }
    switch (pattern[++i]) {
      case 'c':
        std::snprintf(text, sizeof text, "%d", camera);
        break;
      case 'Y':
        std::snprintf(text, sizeof text, "%04d", t.year);
        break;
      case 'm':
        std::snprintf(text, sizeof text, "%02d", t.month);
        break;
      case 'd':
        std::snprintf(text, sizeof text, "%02d", t.day);
        break;
      case 'H':
        std::snprintf(text, sizeof text, "%02d", t.hour);
        break;
      case 'T':
        // Gives the shape stampAtStart accepts: eight date digits, an underscore, then hours,
        // minutes and seconds followed by h, m and s.
        std::snprintf(text, sizeof text, "%04d%02d%02d_%02dh%02dm%02ds", t.year, t.month, t.day,
                      t.hour, t.minute, t.second);
        break;
      case '%':
        std::snprintf(text, sizeof text, "%%");
        break;
      default:  // refused by patternProblem; kept as written
        std::snprintf(text, sizeof text, "%%%c", pattern[i]);
        break;
    }
    out += text;
  }
  return out;
}

std::string numberedPath(const std::string& path, int number) {
  // 1 and below leave the path unchanged.
  if (number <= 1) return path;
  const std::size_t slash = path.rfind('/');
  std::size_t dot = path.rfind('.');
  // With no dot, or a dot only in a folder name, the number goes at the end: "a.d/b" with 3 gives
  // "a.d/b.3".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) dot = path.size();
  return path.substr(0, dot) + "." + std::to_string(number) + path.substr(dot);
}

bool patternMatches(const std::string& pattern, const std::string& path) {
  const PathParts p = splitPath(pattern);
  const PathParts n = splitPath(path);
  // Both must be relative or both absolute, with the same number of elements, so files in deeper
  // or shallower folders never match.
  if (p.absolute != n.absolute || p.parts.size() != n.parts.size() || p.parts.empty()) {
    return false;
  }
  for (std::size_t i = 0; i + 1 < p.parts.size(); ++i) {
    if (!matchElement(p.parts[i], n.parts[i])) return false;
  }
  return matchFileName(p.parts.back(), n.parts.back());
}

std::string patternRoot(const std::string& pattern) {
  const PathParts p = splitPath(pattern);
  std::string root = p.absolute ? "/" : "";
  const std::size_t length = rootLength(p);
  for (std::size_t i = 0; i < length; ++i) root = joinPath(root, p.parts[i]);
  // A relative pattern without plain leading folders has an empty root, which becomes ".".
  return root.empty() ? "." : root;
}

int forEachFileInPatternFolders(const std::string& pattern,
                                const std::function<void(const std::string&)>& visit) {
  const PathParts p = splitPath(pattern);
  if (p.parts.empty()) return 0;
  const std::size_t length = rootLength(p);
  std::string root = p.absolute ? "/" : "";
  for (std::size_t i = 0; i < length; ++i) root = joinPath(root, p.parts[i]);
  const std::vector<std::string> rest(p.parts.begin() + static_cast<std::ptrdiff_t>(length),
                                      p.parts.end());
  // Walking starts at the first element after the root; when only the file name is left, every
  // regular file directly under the root is visited.
  return walk(root, rest, 0, visit);
}

}  // namespace kv4r::tools
