// vrxtool repair: gives the working files of an interrupted recording (a crash, a power cut) their
// final names. A clip keeps its whole records and loses a record cut short at its end; an AVI gets
// headers and an index for its complete chunks. A final name that exists is never replaced.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "formats/avi_writer.h"
#include "formats/clip_index.h"
#include "formats/formats_codes.h"
#include "platform/file_moves.h"
#include "tools/vrxtool_commands.h"

namespace kv4r::tools {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kFirstChunkOffset = 224;  // behind the writer's headers

void say(const std::string& file, const std::string& text) {
  std::fprintf(stderr, "vrxtool repair: %s: %s\n", file.c_str(), text.c_str());
}

// The final name of a working file without its extension: "cam1.tmp" and "cam1.avi.tmp" give
// "cam1"; "cam1.tmp.2", set aside by a later recording that took "cam1", gives "cam1.2". Empty
// when the name is no working file's.
std::string baseOfWorkingFile(const std::string& path) {
  std::string name = path;
  std::string set_aside;  // ".N"
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot + 1 < name.size() &&
      name.find_first_not_of("0123456789", dot + 1) == std::string::npos) {
    set_aside = name.substr(dot);
    name.resize(dot);
  }
  constexpr std::string_view kTmp = ".tmp";
  if (name.size() <= kTmp.size() || name.compare(name.size() - kTmp.size(), kTmp.size(), kTmp) != 0)
    return {};
  name.resize(name.size() - kTmp.size());
  for (const std::string_view kind : {".vrx", ".avi"}) {
    if (name.size() > kind.size() &&
        name.compare(name.size() - kind.size(), kind.size(), kind) == 0) {
      name.resize(name.size() - kind.size());
      break;
    }
  }
  return name + set_aside;
}

bool startsWith(const std::string& path, const char* bytes, std::size_t count) {
  char lead[8] = {};
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool read = ::read(fd, lead, count) == static_cast<ssize_t>(count);
  ::close(fd);
  return read && std::memcmp(lead, bytes, count) == 0;
}

std::uint32_t le32(const std::uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

int repairClip(const std::string& path, const std::string& final_path) {
  std::vector<formats::ClipIndexEntry> entries;
  std::int64_t cut_at = -1;
  const int count = formats::IndexClipInMemory(path, {}, &entries, &cut_at);
  if (count <= 0) {
    say(path, "holds no whole record; left as it is");
    return 1;
  }
  const std::int64_t size = static_cast<std::int64_t>(fs::file_size(path));
  const std::int64_t keep = cut_at >= 0 ? cut_at : size;
  if (keep < size && ::truncate(path.c_str(), static_cast<off_t>(keep)) != 0) {
    say(path, std::string("cannot cut the record that was cut short: ") + std::strerror(errno));
    return 1;
  }
  if (!platform::moveWithoutReplacing(path, final_path)) {
    say(path, "cannot be named " + final_path + ": " + std::strerror(errno));
    return 1;
  }
  std::printf("%s: %d records kept, %lld bytes cut; now %s\n", path.c_str(), count,
              static_cast<long long>(size - keep), final_path.c_str());
  return 0;
}

int repairAvi(const std::string& path, const std::string& final_path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    say(path, std::strerror(errno));
    return 1;
  }
  struct stat st {};
  (void)::fstat(fd, &st);
  const std::int64_t size = st.st_size;
  const std::string part = final_path + ".part";
  formats::AviWriter* writer = formats::AviWriterCreate(part, 0, 0);
  if (writer == nullptr) {
    ::close(fd);
    say(path, "cannot create " + part);
    return 1;
  }
  // Walk the complete "00db" chunks; the first one that is cut short or is something else ends it.
  std::int64_t at = kFirstChunkOffset;
  int frames = 0;
  bool failed = false;
  while (at + 8 <= size) {
    std::uint8_t head[8];
    if (::pread(fd, head, sizeof head, at) != 8 || std::memcmp(head, "00db", 4) != 0) break;
    const std::uint32_t stored = le32(head + 4);
    const std::int64_t next = at + 8 + stored + (stored & 1);
    if (stored < 2 || at + 8 + stored > size) break;
    // The chunk holds the frame and the writer's two 0xFF bytes, which it adds again.
    if (formats::AviWriterAddFrameFromFile(writer, fd, at + 8, stored - 2) < 0) {
      failed = true;
      break;
    }
    ++frames;
    at = next;
  }
  ::close(fd);
  failed = formats::AviWriterFinish(writer) != 0 || failed;
  failed = formats::AviWriterClose(writer) != 0 || failed;
  if (failed || frames == 0) {
    std::error_code ignored;
    fs::remove(part, ignored);
    say(path, frames == 0 ? "holds no whole frame; left as it is" : "cannot write " + part);
    return 1;
  }
  if (!platform::moveWithoutReplacing(part, final_path)) {
    say(path, "cannot be named " + final_path + ": " + std::strerror(errno));
    std::error_code ignored;
    fs::remove(part, ignored);
    return 1;
  }
  std::error_code ignored;
  fs::remove(path, ignored);
  std::printf("%s: %d frames kept, %lld bytes cut; now %s\n", path.c_str(), frames,
              static_cast<long long>(size - at), final_path.c_str());
  return 0;
}

}  // namespace

int runRepair(const std::vector<std::string>& files) {
  int status = 0;
  for (const std::string& path : files) {
    const std::string base = baseOfWorkingFile(path);
    if (base.empty()) {
      say(path, "is no recording's working file (NAME.tmp, NAME.avi.tmp or NAME.tmp.N)");
      status = 1;
      continue;
    }
    const bool avi = startsWith(path, "RIFF", 4);
    const std::string final_path = base + (avi ? ".avi" : ".vrx");
    std::error_code error;
    if (fs::exists(final_path, error)) {
      say(path, final_path + " exists already; left as it is");
      status = 1;
      continue;
    }
    status |= avi ? repairAvi(path, final_path) : repairClip(path, final_path);
  }
  return status;
}

}  // namespace kv4r::tools
