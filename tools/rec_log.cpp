#include "tools/rec_log.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <string>

#include "tools/rec_text.h"

namespace kv4r::tools {
namespace {

constexpr std::size_t kMaxLine = 4096;  // longer lines are passed on in pieces

pid_t stamper = -1;
int saved_stderr = -1;

void writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t wrote = ::write(fd, data, size);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return;  // nowhere to write: the lines are lost, the recorder goes on
    data += wrote;
    size -= static_cast<std::size_t>(wrote);
  }
}

void writeLine(int out, const std::string& line) {
  const std::string stamped = isoLocalTime(static_cast<std::int64_t>(std::time(nullptr))) + " " +
                              line + (line.empty() || line.back() != '\n' ? "\n" : "");
  writeAll(out, stamped.data(), stamped.size());
}

// The helper process: reads lines from `in` until every writer has closed it.
[[noreturn]] void stampLines(int in, int out) {
  (void)::prctl(PR_SET_NAME, "kv4r_rec log");
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
    std::signal(signal_number, SIG_IGN);
  }
  std::string line;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(in, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    for (ssize_t i = 0; i < got; ++i) {
      line += buffer[i];
      if (buffer[i] == '\n' || line.size() >= kMaxLine) {
        writeLine(out, line);
        line.clear();
      }
    }
  }
  if (!line.empty()) writeLine(out, line);
  ::_exit(0);
}

}  // namespace

int startLogTimes() {
  if (stamper > 0) return 1;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return -errno;
  saved_stderr = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  if (saved_stderr < 0) {
    const int error = errno;
    ::close(fds[0]);
    ::close(fds[1]);
    return -error;
  }
  std::fflush(stderr);
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int error = errno;
    ::close(fds[0]);
    ::close(fds[1]);
    ::close(saved_stderr);
    saved_stderr = -1;
    return -error;
  }
  if (pid == 0) {
    ::close(fds[1]);
    // Nothing of the recorder's own streams: whoever reads them sees their end with the recorder's.
    ::close(STDIN_FILENO);
    ::close(STDOUT_FILENO);
    ::close(STDERR_FILENO);
    stampLines(fds[0], saved_stderr);
  }
  ::close(fds[0]);
  if (::dup2(fds[1], STDERR_FILENO) < 0) {
    const int error = errno;
    ::close(fds[1]);
    stopLogTimes();
    return -error;
  }
  ::close(fds[1]);
  stamper = pid;
  return 1;
}

void stopLogTimes() {
  if (saved_stderr < 0) return;
  std::fflush(stderr);
  // Standard error was the pipe's last writer: the stamper sees its end, writes the rest and ends.
  (void)::dup2(saved_stderr, STDERR_FILENO);
  ::close(saved_stderr);
  saved_stderr = -1;
  if (stamper > 0) {
    int status = 0;
    while (::waitpid(stamper, &status, 0) < 0 && errno == EINTR) {
    }
  }
  stamper = -1;
}

}  // namespace kv4r::tools
