#include "tools/folder_problem.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace kv4r::tools {

std::string folderOf(const std::string& path) {
  const std::string folder = std::filesystem::path(path).parent_path().string();
  return folder.empty() ? "." : folder;
}

std::string folderProblem(const std::string& path) {
  const std::string folder = folderOf(path);
  if (::access(folder.c_str(), W_OK | X_OK) == 0) return {};
  return std::strerror(errno);
}

std::string createProblem(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
    (void)::unlink(path.c_str());
    return {};
  }
  return errno == EEXIST ? std::string() : std::strerror(errno);
}

}  // namespace kv4r::tools
