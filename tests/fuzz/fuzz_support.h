// What several fuzz targets share: a leading choice byte taken off the input, and a scratch folder
// for the targets whose readers take a file path. Each fuzz target runs on one thread.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace kv4r::fuzz {

// The input as a choice byte (0 for an empty input) and the bytes behind it.
struct Choice {
  std::uint8_t byte = 0;
  std::span<const std::uint8_t> rest;
};

inline Choice takeChoice(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return {};
  return {data[0], std::span<const std::uint8_t>(data + 1, size - 1)};
}

inline std::string_view asText(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// A folder of this process's own under $TMPDIR (or /tmp), made at the first call and removed with
// everything in it when the process exits normally (a crash leaves it behind). Empty when it
// cannot be made.
inline std::string* scratch_folder = nullptr;

inline void removeScratchFolder() {
  std::error_code ignored;
  if (scratch_folder != nullptr && !scratch_folder->empty()) {
    std::filesystem::remove_all(*scratch_folder, ignored);
  }
}

inline const std::string& scratchFolder() {
  if (scratch_folder == nullptr) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/kv4r-fuzz-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) pattern.clear();
    scratch_folder = new std::string(pattern);
    if (!pattern.empty()) std::atexit(removeScratchFolder);
  }
  return *scratch_folder;
}

// Replaces the file at `path` with `bytes`. False when it cannot be written whole.
inline bool writeWholeFile(const std::string& path, std::span<const std::uint8_t> bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return ::close(fd) == 0 && done == bytes.size();
}

}  // namespace kv4r::fuzz
