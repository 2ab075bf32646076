/*
 * Registers the recorder's service options on a CLI11 app and fills a ServiceOptions record from
 * them. Each value option takes its text through a callback into the shared parsers of rec_text.h,
 * guarded by a validator built on the same parser, so a bad value is refused with a message before
 * the callback stores anything. The caller's ServiceOptions must outlive parsing, because every
 * callback writes into it by reference.
 */
#include "tools/rec_service_options.h"

#include <CLI/CLI.hpp>

#include "tools/rec_text.h"

namespace kv4r::tools {
namespace {

CLI::Validator durationCheck() {
  // CLI11 treats an empty returned string as a pass; any other text becomes the error it reports,
  // here naming the accepted forms and the rejected text.
  return CLI::Validator(
      [](std::string& text) -> std::string {
        std::int64_t seconds = 0;
        if (parseDuration(text, &seconds) == 1) return {};
        return "must be a duration such as 90, 30s, 10m, 1h or 7d, not " + text;
      },
      "DURATION");
}

CLI::Validator sizeCheck() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        std::int64_t bytes = 0;
        double percent = 0;
        if (parseSize(text, &bytes, &percent) == 1) return {};
        return "must be a size such as 500M or 2G, or a share below 100% such as 10%, not " + text;
      },
      "SIZE|PERCENT");
}

}  // namespace

std::vector<CLI::Option*> addServiceOptions(CLI::App& app, ServiceOptions& s) {
  // The parser's result is discarded because durationCheck already refused any text it would
  // reject, so the callback only stores a value that parses.
  auto* segment =
      app.add_option_function<std::string>(
             "--segment",
             [&s](const std::string& text) { (void)parseDuration(text, &s.segment_s); },
             "cut each camera's recording into files of this length (e.g. 10m, 1h), named from "
             "their first picture's time: %T in the path (added when missing), %Y %m %d %H for "
             "dated folders")
          ->check(durationCheck());
  // parseSize sets one of the byte count and the percentage and zeroes the other, so "10%" leaves
  // keep_free_bytes at 0 and "2G" leaves keep_free_percent at 0.
  auto* keep_free =
      app.add_option_function<std::string>(
             "--keep-free",
             [&s](const std::string& text) {
               (void)parseSize(text, &s.retention.keep_free_bytes, &s.retention.keep_free_percent);
             },
             "delete the oldest finished recordings to keep this much free (e.g. 2G or 10%)")
          ->check(sizeCheck());
  auto* max_age =
      app.add_option_function<std::string>(
             "--max-age",
             [&s](const std::string& text) { (void)parseDuration(text, &s.retention.max_age_s); },
             "delete finished recordings older than this (e.g. 30d)")
          ->check(durationCheck());
  // Retention works on finished segments, so CLI11 refuses --keep-free or --max-age given without
  // --segment.
  keep_free->needs(segment);
  max_age->needs(segment);
  auto* status = app.add_option("--status", s.status_path,
                                "rewrite this JSON file every few seconds with the run's health");
  auto* credentials =
      app.add_option("--credentials", s.credentials_path,
                     "read user:password from this file (mode 0600) instead of the address");
  auto* quiet = app.add_flag("--quiet", s.quiet, "no summary line every minute");
  return {segment, keep_free, max_age, status, credentials, quiet};
}

}  // namespace kv4r::tools
