#include "container/file_list.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <mutex>

extern char** environ;

namespace kv4r::container {
namespace {

namespace fs = std::filesystem;

bool endsWithNoCase(const std::string& name, std::string_view ending) {
  if (name.size() < ending.size()) return false;
  return std::equal(ending.begin(), ending.end(), name.end() - static_cast<long>(ending.size()),
                    [](char a, char b) {
                      return std::tolower(static_cast<unsigned char>(a)) ==
                             std::tolower(static_cast<unsigned char>(b));
                    });
}

// Appends the names in `folder` that end with `ending`, in listing order; the number appended.
std::size_t appendMatching(const std::string& folder, std::string_view ending,
                           std::vector<std::string>* names) {
  std::error_code error;
  fs::directory_iterator it(folder, error);
  std::size_t found = 0;
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    std::string name = it->path().filename().string();
    if (!endsWithNoCase(name, ending)) continue;
    names->push_back(std::move(name));
    ++found;
  }
  return found;
}

// The players started and not yet reaped.
std::mutex g_players_mutex;
std::vector<pid_t> g_players;

// Reaps the players that have ended. A pid that is not our child any more (the host reaped it, or
// ignores SIGCHLD) is dropped.
void reapEndedPlayers() {
  std::erase_if(g_players, [](pid_t pid) {
    int status = 0;
    pid_t done;
    do {
      done = ::waitpid(pid, &status, WNOHANG);
    } while (done < 0 && errno == EINTR);
    return done != 0;
  });
}

}  // namespace

std::vector<std::string> listRecordings(const std::string& folder) {
  std::vector<std::string> names;
  if (appendMatching(folder, ".vrx", &names) > 0) (void)appendMatching(folder, ".jpg", &names);
  return names;
}

bool ensureFolder(const std::string& folder) {
  std::error_code error;
  if (fs::is_directory(folder, error)) return true;
  (void)fs::create_directory(folder, error);
  return fs::is_directory(folder, error);
}

int launchPlayer(const std::string& player_dir, const std::string& folder,
                 const std::string& name) {
  std::string program = player_dir + "/reelo";
  std::string file = folder + "/" + name;
  char* argv[] = {program.data(), file.data(), nullptr};

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t to_default;
  sigemptyset(&to_default);
  sigaddset(&to_default, SIGPIPE);  // our programs ignore it, and a child would inherit that
  sigset_t no_mask;
  sigemptyset(&no_mask);
  posix_spawnattr_setsigdefault(&attr, &to_default);
  posix_spawnattr_setsigmask(&attr, &no_mask);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

  std::lock_guard lock(g_players_mutex);
  reapEndedPlayers();
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (spawned != 0) return 0;
  g_players.push_back(pid);
  return 1;
}

}  // namespace kv4r::container
