// vrxtool repair: gives the working files of an interrupted recording (a crash, a power cut) their
// final names; the work is repairWorkingFile's. A final name that exists is never replaced.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/vrxtool_commands.h"
#include "tools/working_file_repair.h"

namespace kv4r::tools {

int runRepair(const std::vector<std::string>& files) {
  int status = 0;
  for (const std::string& path : files) {
    RepairReport report;
    if (repairWorkingFile(path, &report) != 1) {
      std::fprintf(stderr, "vrxtool repair: %s: %s\n", path.c_str(), report.problem.c_str());
      status = 1;
      continue;
    }
    std::printf("%s: %lld %s kept, %lld bytes cut; now %s\n", path.c_str(), report.kept,
                report.avi ? "frames" : "records", static_cast<long long>(report.bytes_cut),
                report.final_path.c_str());
  }
  return status;
}

}  // namespace kv4r::tools
