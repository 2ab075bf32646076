/*
 * Parses and formats the texts of the service options and log lines. parseDuration and parseSize
 * both take their number from leadingNumber and then read the unit that follows; bytesText and
 * durationText turn counts back into short readable text, and isoLocalTime formats a time with the
 * zone's offset. None of them keeps state.
 */
#include "tools/rec_text.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <utility>

namespace kv4r::tools {
namespace {

// The largest accepted duration, a hundred 366-day years in seconds.
constexpr std::int64_t kCentury_s = 100LL * 366 * 24 * 3600;

// The leading number of `text` (digits and at most one '.'), and where it ends.
bool leadingNumber(std::string_view text, double* value, std::size_t* end) {
  std::size_t i = 0;
  bool digits = false;
  bool dot = false;
  for (; i < text.size(); ++i) {
    if (text[i] >= '0' && text[i] <= '9') {
      digits = true;
    } else if (text[i] == '.' && !dot) {
      dot = true;
    } else {
      break;
    }
  }
  // Text without a digit (such as "." or "M") is refused, and so is a number longer than 24
  // characters.
  if (!digits || i > 24) return false;
  *value = std::strtod(std::string(text.substr(0, i)).c_str(), nullptr);
  *end = i;
  return true;
}

}  // namespace

int parseDuration(std::string_view text, std::int64_t* seconds) {
  double value = 0;
  std::size_t end = 0;
  // Any '.' in the text refuses a duration, so "1.5h" fails even though leadingNumber would read
  // 1.5.
  if (!leadingNumber(text, &value, &end) || text.find('.') != std::string_view::npos) return 0;
  const std::string_view unit = text.substr(end);
  std::int64_t scale = 0;
  if (unit.empty() || unit == "s") {
    scale = 1;
  } else if (unit == "m") {
    scale = 60;
  } else if (unit == "h") {
    scale = 3600;
  } else if (unit == "d") {
    scale = 86400;
  } else {
    return 0;
  }
  // The range is checked in double before the integer multiply, so a huge value is refused instead
  // of overflowing; "7d" gives 7 × 86400 = 604800.
  if (value <= 0 || value * static_cast<double>(scale) > static_cast<double>(kCentury_s)) return 0;
  *seconds = static_cast<std::int64_t>(value) * scale;
  return 1;
}

int parseSize(std::string_view text, std::int64_t* bytes, double* percent) {
  double value = 0;
  std::size_t end = 0;
  if (!leadingNumber(text, &value, &end) || value <= 0) return 0;
  std::string_view unit = text.substr(end);
  if (unit == "%") {
    if (value >= 100) return 0;
    *percent = value;
    *bytes = 0;
    return 1;
  }
  for (const std::string_view tail : {"iB", "B"}) {
    // A suffix is stripped only when something precedes it, so "GiB" and "GB" become "G" while a
    // bare "B" is kept and read below as plain bytes.
    if (unit.size() > tail.size() && unit.substr(unit.size() - tail.size()) == tail) {
      unit.remove_suffix(tail.size());
      break;
    }
  }
  double scale = 1;
  if (unit == "K" || unit == "k") {
    scale = 1024.0;
  } else if (unit == "M") {
    scale = 1024.0 * 1024;
  } else if (unit == "G") {
    scale = 1024.0 * 1024 * 1024;
  } else if (unit == "T") {
    scale = 1024.0 * 1024 * 1024 * 1024;
  } else if (!unit.empty() && unit != "B") {
    return 0;
  }
  const double total = value * scale;
  // Fractions are kept until here: "1.5K" gives 1536 bytes, while "0.5" (below one byte) and
  // totals beyond what int64 holds are refused.
  if (total < 1 || total > 9.0e18) return 0;
  *bytes = static_cast<std::int64_t>(total);
  *percent = 0;
  return 1;
}

std::string bytesText(std::int64_t bytes) {
  static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  if (bytes < 1024) return std::to_string(bytes) + " bytes";
  double value = static_cast<double>(bytes);
  int unit = -1;
  // Divides until the value is below 1024 or reaches TiB: 1536 gives 1.5 → "1.5 KiB"; 10 or more
  // shows no decimal.
  while (value >= 1024 && unit < 3) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, value < 10 ? "%.1f %s" : "%.0f %s", value, kUnits[unit]);
  return text;
}

std::string durationText(std::int64_t seconds) {
  if (seconds <= 0) return "0s";
  std::string out;
  for (const auto& [unit, size] : {std::pair{"d", 86400LL}, std::pair{"h", 3600LL},
                                   std::pair{"m", 60LL}, std::pair{"s", 1LL}}) {
    // Units that do not fit are skipped: 5400 gives "1h30m", and 90061 gives "1d1h1m1s".
    if (seconds >= size) {
      out += std::to_string(seconds / size) + unit;
      seconds %= size;
    }
  }
  return out;
}

std::string isoLocalTime(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr) return "?";
  char text[96];
  // tm_gmtoff is the offset east of UTC in seconds; -330 minutes prints as "-05:30", the sign
  // taken apart from the magnitude.
  const long offset_min = local.tm_gmtoff / 60;
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld",
                local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                local.tm_sec, offset_min < 0 ? '-' : '+', std::labs(offset_min) / 60,
                std::labs(offset_min) % 60);
  return text;
}

}  // namespace kv4r::tools
