/*
 * Finds and keeps the storage folder for each server. loadConfiguration reads the configuration
 * folder from the settings store and builds a .conf path from the server's serial number. It then
 * reads that file, or seeds it, as one length-prefixed archived string that names the storage
 * folder. encodeArchivedString and decodeArchivedString are the two sides of that format, and
 * saveRecordPath rewrites the file with it. Failures come back as negative ConfigCode values,
 * which configCodeName turns into message text.
 */
#include "container/container_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "platform/file_moves.h"

namespace kv4r::container {
namespace {

// An open descriptor that closes itself.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Writes at absolute offsets starting from 0, so the bytes land at the file's start whatever the
// descriptor's position. A zero-length or failed write returns false, and the bytes written before
// it stay in the file.
bool writeAll(int fd, const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n =
        ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads from offset 0 in 4096-byte chunks until end of file. A read error also ends the loop, so
// the result is whatever came before the error.
std::vector<std::uint8_t> readAll(int fd) {
  std::vector<std::uint8_t> bytes;
  std::uint8_t chunk[4096];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd, chunk, sizeof chunk, at);
    if (n <= 0) break;
    bytes.insert(bytes.end(), chunk, chunk + n);
    at += n;
  }
  return bytes;
}

// Little-endian: byte i holds bits 8*i and up. For example, 300 written with 2 bytes gives 0x2C
// then 0x01.
void putLe(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::uint64_t getLe(const std::vector<std::uint8_t>& in, std::size_t at, int bytes) {
  std::uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) value |= static_cast<std::uint64_t>(in[at + i]) << (8 * i);
  return value;
}

}  // namespace

const char* configCodeName(ConfigCode code) {
  switch (code) {
    case kConfigErrOpen:
      return "cannot open the configuration file";
    case kConfigErrWrite:
      return "cannot write the configuration file";
    case kConfigErrRead:
      return "the configuration file holds no folder";
  }
  // Codes without a case of their own, such as 0 and 1, fall through to here.
  return code >= 0 ? "ok" : "unknown code";
}

std::vector<std::uint8_t> encodeArchivedString(const std::string& text) {
  std::vector<std::uint8_t> out;
  const std::uint64_t length = text.size();
  // Lengths up to 254 take one byte. 255 gives 0xFF, 0xFF, 0x00. 300 gives 0xFF, 0x2C, 0x01, so
  // the output is 303 bytes in all.
  if (length < 0xFF) {
    putLe(out, length, 1);
  } else if (length < 0xFFFE) {
    out.push_back(0xFF);
    putLe(out, length, 2);
  } else {
    out.push_back(0xFF);
    putLe(out, 0xFFFF, 2);
    putLe(out, length, 4);
  }
  out.insert(out.end(), text.begin(), text.end());
  return out;
}

int decodeArchivedString(const std::vector<std::uint8_t>& bytes, std::string* text) {
  std::size_t at = 0;
  auto need = [&](std::size_t n) { return bytes.size() >= at + n; };
  if (!need(1)) return kConfigErrRead;
  // Follows the encoder's three tiers. The result counts the prefix and the characters together,
  // so 300 characters give 303.
  std::uint64_t length = bytes[at++];
  if (length == 0xFF) {
    if (!need(2)) return kConfigErrRead;
    length = getLe(bytes, at, 2);
    at += 2;
    if (length == 0xFFFF) {
      if (!need(4)) return kConfigErrRead;
      length = getLe(bytes, at, 4);
      at += 4;
    }
  }
  if (!need(length)) return kConfigErrRead;
  text->assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
               bytes.begin() + static_cast<std::ptrdiff_t>(at + length));
  return static_cast<int>(at + length);
}

int loadConfiguration(const platform::SettingsStore& settings, const std::string& serial,
                      platform::MessageBoxes& boxes, ContainerConfig* config) {
  *config = {};
  const std::optional<std::string> folder = settings.readString(kConfigKey, kConfigValue);
  if (!folder) {
    boxes.show(kConfigValue, platform::MessageIcon::None);
    return 0;
  }
  ContainerConfig c;
  c.config_path = *folder;
  c.mac_addr = serial;
  // A serial of 00:11:22 becomes 00-11-22, which gives <folder>/00-11-22.conf. An empty serial
  // gives <folder>/.conf.
  std::replace(c.mac_addr.begin(), c.mac_addr.end(), ':', '-');
  c.conf_file = c.config_path + "/" + c.mac_addr + ".conf";
  *config = c;
  const Fd file(::open(c.conf_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (file.fd < 0) return kConfigErrOpen;
  std::vector<std::uint8_t> bytes = readAll(file.fd);
  // A new or empty file is seeded with config_path/<serial>, and those bytes are then decoded like
  // a stored file.
  if (bytes.empty()) {
    bytes = encodeArchivedString(c.config_path + "/" + c.mac_addr);
    if (!writeAll(file.fd, bytes)) return kConfigErrWrite;
  }
  if (decodeArchivedString(bytes, &c.record_path) < 0) return kConfigErrRead;
  std::error_code error;
  // Errors from both the check and the creation are absorbed by the error_code. Only one directory
  // level is created.
  if (!std::filesystem::exists(c.record_path, error)) {
    (void)std::filesystem::create_directory(c.record_path, error);
  }
  *config = c;
  return 1;
}

int saveRecordPath(const std::string& conf_file, const std::string& folder) {
  if (platform::replaceFileContents(conf_file, encodeArchivedString(folder))) return 1;
  // Sorts the failure by errno: out-of-space, I/O and quota errors count as write failures, and
  // any other errno as an open failure.
  return errno == ENOSPC || errno == EIO || errno == EDQUOT ? kConfigErrWrite : kConfigErrOpen;
}

std::optional<std::string> pageHost(const std::string& page_url) {
  constexpr std::string_view kScheme = "http://";
  if (page_url.compare(0, kScheme.size(), kScheme) != 0) return std::nullopt;
  const std::string rest = page_url.substr(kScheme.size());
  return rest.substr(0, rest.find('/'));
}

std::string makeTimeName(const std::string& ext, std::int64_t when) {
  const std::time_t t = static_cast<std::time_t>(when);
  std::tm local{};
  localtime_r(&t, &local);
  char name[64];
  std::snprintf(name, sizeof name, "%04d%02d%02d_%02dh%02dm%02ds.%s", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                ext.c_str());
  return name;
}

}  // namespace kv4r::container
