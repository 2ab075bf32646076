// Texts of the recorder's service options and log lines: durations ("90", "10m", "1h", "7d"),
// sizes ("500M", "2G", "10%"), and local times in ISO-8601. Plain functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kv4r::tools {

// A duration: a whole number with an optional unit s, m, h or d ("10m"). 1 with *seconds set,
// or 0 for any other text, zero or a value beyond a century.
[[nodiscard]] int parseDuration(std::string_view text, std::int64_t* seconds);

// A size: a number with an optional unit K, M, G or T (powers of 1024, an optional trailing "B"
// or "iB"), or a percentage "N%" (0 < N < 100). 1 with *bytes or *percent set (the other 0), or 0
// for any other text.
[[nodiscard]] int parseSize(std::string_view text, std::int64_t* bytes, double* percent);

// "1.5 GiB", "300 KiB", "12 bytes".
[[nodiscard]] std::string bytesText(std::int64_t bytes);

// "10m", "1h30m", "45s", "2d".
[[nodiscard]] std::string durationText(std::int64_t seconds);

// Local time of `seconds` since 1970 as "2026-12-13T10:41:02+01:00".
[[nodiscard]] std::string isoLocalTime(std::int64_t seconds);

}  // namespace kv4r::tools
