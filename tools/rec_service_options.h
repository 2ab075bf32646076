// kv4r_rec's options for a recorder that runs for months: segments, retention, the status file,
// the login from a file and a quiet log. Parsed by CLI11 with checks that name what is wrong.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/rec_retention.h"

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace kv4r::tools {

struct ServiceOptions {
  std::int64_t segment_s = 0;  // 0: one recording per camera and run
  RetentionOptions retention;
  std::string status_path;       // "" : none
  std::string credentials_path;  // "" : the login comes with the address, if any
  bool quiet = false;            // no summary line every minute
};

// Adds --segment, --keep-free, --max-age, --status, --credentials and --quiet to `app`. Returns
// them, for the excludes of the modes that do not record.
std::vector<CLI::Option*> addServiceOptions(CLI::App& app, ServiceOptions& service);

}  // namespace kv4r::tools
