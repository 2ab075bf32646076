/*
 * Two POSIX file operations. The first is a rename that refuses an existing target. The second
 * replaces a whole file by writing and syncing a sibling temporary file, renaming it over the
 * target, then syncing the folder so the rename survives a crash.
 */
#include "platform/file_moves.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace kv4r::platform {

bool moveWithoutReplacing(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  // EINVAL or ENOSYS means RENAME_NOREPLACE is unsupported here. Any other error, EEXIST included,
  // is final.
  if (errno != EINVAL && errno != ENOSYS) return false;
  // link fails with EEXIST when `to` exists, which keeps the no-replace rule. After it succeeds,
  // both names point to the file until the unlink.
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  (void)::unlink(from.c_str());
  return true;
}

namespace {

bool writeAllAndSync(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // Interrupted writes are retried. A zero-byte write counts as failure so the loop cannot spin
    // forever.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return ::fsync(fd) == 0;
}

// Makes the rename itself durable; a folder that cannot be synced is no reason to fail.
void syncFolderOf(const std::string& path) {
  std::filesystem::path folder = std::filesystem::path(path).parent_path();
  if (folder.empty()) folder = ".";
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace

bool replaceFileContents(const std::string& path, std::span<const std::uint8_t> bytes) {
  const std::string temp = path + ".tmp";
  struct stat old {};
  const bool had_file = ::stat(path.c_str(), &old) == 0;
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // Permission bits are copied before any content is written. If fchmod fails, the &&
  // short-circuit skips the write entirely.
  bool ok = (!had_file || ::fchmod(fd, old.st_mode & 07777) == 0) && writeAllAndSync(fd, bytes);
  // errno from the first failure is saved before close can overwrite it. A close error is reported
  // only when nothing failed earlier.
  int saved = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (ok && ::rename(temp.c_str(), path.c_str()) == 0) {
    syncFolderOf(path);
    return true;
  }
  // When the rename fails, its errno is what gets reported. It is restored after the unlink so
  // that the unlink cannot overwrite it.
  if (ok) saved = errno;
  (void)::unlink(temp.c_str());
  errno = saved;
  return false;
}

}  // namespace kv4r::platform
