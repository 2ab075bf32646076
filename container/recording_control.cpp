#include "container/recording_control.h"

#include <sys/statvfs.h>

#include <filesystem>

namespace kv4r::container {
namespace {

bool folderReady(const std::string& folder) {
  std::error_code error;
  if (std::filesystem::exists(folder, error)) return true;
  return std::filesystem::create_directory(folder, error) && !error;
}

bool& flagOf(RecordingState& state, bool avi) {
  return avi ? state.avi_rec : state.vrx_rec;
}

// The ten-minute stop: both kinds, whichever start armed it. It fires on the timer's thread and
// hands the work to the window thread.
void armTimeout(RecordingState& state, const RecordingEnv& env, const HostedRecorder& hosted) {
  if (env.timer == nullptr) return;
  RecordingState* target = &state;
  const std::function<void(std::function<void()>)> to_window = env.to_window;
  const HostedRecorder stops = hosted;
  const int id = env.timer->setEvent(
      env.timeout_ms, kTimerResolution_ms,
      [target, to_window, stops](int fired) {
        to_window([target, stops, fired] {
          target->armed.erase(fired);
          (void)stops.rec_movie(true, "");
          (void)stops.rec_movie(false, "");
          target->avi_rec = false;
          target->vrx_rec = false;
        });
      },
      false);
  state.timer_id = id;
  if (id > 0) state.armed.insert(id);
}

}  // namespace

int recordStart(RecordingState& state, ContainerConfig& config, const RecordingEnv& env,
                const HostedRecorder& hosted, bool avi) {
  if (flagOf(state, avi)) {
    env.boxes->show(kRecordStateText, platform::MessageIcon::None);
    return 0;
  }
  if (!folderReady(config.record_path)) return 0;
  const std::string proposal =
      config.record_path + "/" + makeTimeName(avi ? "avi" : "vrx", env.now_s());
  const std::optional<std::string> path = env.ask_path(avi, proposal);
  if (!path) return 0;
  const std::string folder =
      path->substr(0, path->rfind('/') == std::string::npos ? 0 : path->rfind('/'));
  if (const int saved = saveRecordPath(config.conf_file, folder); saved != 1) return saved;
  config.record_path = folder;
  armTimeout(state, env, hosted);
  if (hosted.rec_movie(avi, *path) < 0) {
    flagOf(state, avi) = false;
    env.boxes->show(kStartFailedText, platform::MessageIcon::None);
  } else {
    flagOf(state, avi) = true;
  }
  return 0;
}

int recordStop(RecordingState& state, const ContainerConfig& config, const RecordingEnv& env,
               const HostedRecorder& hosted, bool avi) {
  if (state.timer_id > 0) {
    if (env.timer != nullptr) (void)env.timer->kill(state.timer_id);
    state.armed.erase(state.timer_id);
    state.timer_id = 0;
  }
  (void)hosted.rec_movie(avi, "");
  flagOf(state, avi) = false;
  if (env.free_bytes(config.record_path) < kDiskWarningBytes) {
    env.boxes->show(kDiskFullText, platform::MessageIcon::None);
  }
  return 0;
}

void snap(const ContainerConfig& config, const RecordingEnv& env, const HostedRecorder& hosted) {
  if (!folderReady(config.record_path)) return;
  hosted.save_jpg(config.record_path + "/" + makeTimeName("jpg", env.now_s()));
}

int setPath(ContainerConfig& config, const RecordingEnv& env) {
  if (const std::optional<std::string> chosen = env.pick_folder(config.record_path)) {
    const std::size_t slash = chosen->rfind('/');
    // "/" is the root itself, not an empty folder.
    config.record_path = slash == std::string::npos ? *chosen
                         : slash == 0               ? std::string("/")
                                                    : chosen->substr(0, slash);
  }
  return saveRecordPath(config.conf_file, config.record_path);
}

void disarmAll(RecordingState& state, const RecordingEnv& env) {
  if (env.timer != nullptr) {
    for (const int id : state.armed) (void)env.timer->kill(id);
  }
  state.armed.clear();
}

std::int64_t volumeFreeBytes(const std::string& folder) {
  struct statvfs info {};
  if (::statvfs(folder.c_str(), &info) != 0) return 0;
  return static_cast<std::int64_t>(info.f_bfree) * static_cast<std::int64_t>(info.f_frsize);
}

}  // namespace kv4r::container
