/*
 * Builds the run's health reports and watches cameras for silence. healthJson and healthSummary
 * both read the same RunHealth record: one as indented JSON for the status file, the other as a
 * single log line. writeFileAtomically puts the JSON in place through a sibling file and a rename,
 * so a reader sees either the old file or the new one whole. watchCamera keeps a per-camera
 * CameraWatch between calls and reports each change into or out of silence once.
 */
#include "tools/rec_status.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "tools/rec_text.h"

namespace kv4r::tools {

std::string healthJson(const RunHealth& h) {
  nlohmann::ordered_json cameras = nlohmann::ordered_json::array();
  for (const CameraHealth& c : h.cameras) {
    // The rate is rounded to one decimal: 12.34 × 10 + 0.5 = 123.9, truncated to 123, gives 12.3.
    cameras.push_back(
        {{"camera", c.camera},
         {"state", c.state},
         {"frames_per_s",
          static_cast<double>(static_cast<long long>(c.frames_per_s * 10 + 0.5)) / 10},
         {"frames", c.frames},
         {"frames_dropped", c.dropped},
         {"file", c.file},
         {"bytes_written", c.bytes_written},
         {"files_finished", c.files_finished}});
  }
  nlohmann::ordered_json out = {
      {"time", isoLocalTime(h.time_s)},
      {"started", isoLocalTime(h.started_s)},
      {"state", h.state},
      {"server", h.server},
      {"cameras", cameras},
      {"free_bytes", h.free_bytes},
      {"deleted", h.deleted},
      {"last_error", h.last_error},
      {"last_error_time", h.last_error.empty() ? std::string() : isoLocalTime(h.last_error_s)}};
  // Invalid UTF-8 in a path is replaced rather than ending the run.
  return out.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

int writeFileAtomically(const std::string& path, const std::string& text) {
  // The temporary file sits next to the target, so the rename stays within one file system and
  // replaces the target in one step.
  const std::string next = path + ".new";
  const int fd = ::open(next.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return -errno;
  const char* data = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t wrote = ::write(fd, data, left);
    if (wrote < 0 && errno == EINTR) continue;
    // A write that returns 0 makes no progress; it is reported as ENOSPC so the loop cannot spin,
    // and the partial temporary file is removed.
    if (wrote <= 0) {
      const int error = wrote < 0 ? errno : ENOSPC;
      ::close(fd);
      (void)::unlink(next.c_str());
      return -error;
    }
    data += wrote;
    left -= static_cast<std::size_t>(wrote);
  }
  // The rename happens only after the whole text was written and closed; the errno saved is that
  // of whichever call failed.
  if (::close(fd) != 0 || ::rename(next.c_str(), path.c_str()) != 0) {
    const int error = errno;
    (void)::unlink(next.c_str());
    return -error;
  }
  return 1;
}

std::string healthSummary(const RunHealth& h) {
  std::string out;
  for (const CameraHealth& c : h.cameras) {
    if (!out.empty()) out += ", ";
    char text[64];
    std::snprintf(text, sizeof text, "cam%d %s %.1f fps", c.camera, c.state.c_str(),
                  c.frames_per_s);
    out += text;
    if (c.dropped > 0) out += " (" + std::to_string(c.dropped) + " dropped)";
  }
  // Free space is left out while it is unknown (-1).
  if (h.free_bytes >= 0) out += "; " + bytesText(h.free_bytes) + " free";
  long long files = 0;
  for (const CameraHealth& c : h.cameras) files += c.files_finished;
  out += "; " + std::to_string(files) + " files";
  if (h.deleted > 0) out += ", " + std::to_string(h.deleted) + " deleted";
  return out;
}

int watchCamera(CameraWatch& watch, long long frames, std::chrono::steady_clock::time_point now,
                std::chrono::steady_clock::duration silence) {
  // The first call (frames still -1) only records the baseline and returns 0; a later change
  // restarts the clock and returns -1 only if silence had been reported.
  if (watch.frames < 0 || frames != watch.frames) {
    const bool was_silent = watch.silent && watch.frames >= 0;
    watch.frames = frames;
    watch.changed = now;
    watch.silent = false;
    return was_silent ? -1 : 0;
  }
  // Example with the 60 s default: 100 frames at t=0 and still 100 at t=60 s returns 1; still 100
  // at t=62 s returns 0; 105 at t=70 s returns -1.
  if (!watch.silent && now - watch.changed >= silence) {
    watch.silent = true;
    return 1;
  }
  return 0;
}

}  // namespace kv4r::tools
