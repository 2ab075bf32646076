/*
 * Reads a user:password pair from a small regular file that only its owner may access. The file is
 * opened once, without following a link and without blocking. Its type, mode and size are then
 * checked on that same descriptor before it is read. Every refusal sets *problem and returns 0,
 * and only the first line is used, split at its first colon.
 */
#include "tools/rec_credentials.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kv4r::tools {
namespace {

// Applies to both the size fstat reports and the bytes actually read.
constexpr std::size_t kMaxBytes = 4096;

// Sets the reason and returns 0, so each check can return its result directly.
int refuse(std::string* problem, std::string text) {
  *problem = std::move(text);
  return 0;
}

}  // namespace

int readCredentials(const std::string& path, Credentials* credentials, std::string* problem) {
  // Opened once and checked through the descriptor, so that what is checked is what is read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  // errno is read right after open fails, before any other call can change it.
  if (fd < 0) return refuse(problem, std::string("cannot open it: ") + std::strerror(errno));
  struct stat st {};
  std::string text;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return refuse(problem, "it is not a regular file");
  }
  // Any group or other permission bit refuses the file; mode 0640, for example, is reported as
  // 0640.
  if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    ::close(fd);
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return refuse(problem, std::string("its mode is ") + mode +
                               ": others may read it; make it 0600 (chmod 600 " + path + ")");
  }
  if (static_cast<std::size_t>(st.st_size) > kMaxBytes) {
    ::close(fd);
    return refuse(problem, "it is larger than 4 KiB");
  }
  // One byte over the limit, so a file that grew past 4 KiB after fstat shows up as a full buffer.
  char buffer[kMaxBytes + 1];
  std::size_t filled = 0;
  for (;;) {
    const ssize_t got = ::read(fd, buffer + filled, sizeof buffer - filled);
    if (got < 0 && errno == EINTR) continue;
    // End of file or an error other than EINTR ends reading with what was read so far.
    if (got <= 0) break;
    filled += static_cast<std::size_t>(got);
    if (filled == sizeof buffer) break;
  }
  ::close(fd);
  if (filled > kMaxBytes) return refuse(problem, "it is larger than 4 KiB");
  text.assign(buffer, filled);
  // Clears the stack copy once the bytes are in text.
  std::memset(buffer, 0, sizeof buffer);
  // A CR or LF ends the first line; a file with no line break is taken whole.
  const std::size_t line_end = text.find_first_of("\r\n");
  if (line_end != std::string::npos) text.resize(line_end);
  // Split at the first colon, so the password may contain colons and may be empty.
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos) return refuse(problem, "its first line is not user:password");
  if (colon == 0) return refuse(problem, "its first line names no user");
  credentials->user = text.substr(0, colon);
  credentials->password = text.substr(colon + 1);
  return 1;
}

}  // namespace kv4r::tools
