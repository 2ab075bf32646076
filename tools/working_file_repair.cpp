/*
 * Repairs a recording's leftover working file and gives it its final name. workingFileBase derives
 * that name from the working name. repairWorkingFile turns away bad names, files still locked by a
 * writer and final names already taken, then picks the AVI or clip path by the file's content. The
 * clip path truncates a last record that was cut short and renames the file in place. The AVI path
 * copies each complete "00db" chunk through a fresh AviWriter into final_path + ".part", renames
 * that, and only then removes the working file.
 */
#include "tools/working_file_repair.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <vector>

#include "formats/avi_writer.h"
#include "formats/clip_index.h"
#include "platform/file_moves.h"

namespace kv4r::tools {
namespace {

namespace fs = std::filesystem;

// Both isAviWorkingFile, which reads this many bytes plus one chunk tag, and repairAvi, which
// starts its chunk walk here, depend on this offset.
constexpr std::int64_t kFirstChunkOffset = 224;  // behind the writer's headers

// Stores the message and passes the code through, so each failure site is a single return.
int fail(RepairReport* report, int code, std::string problem) {
  report->problem = std::move(problem);
  return code;
}

// Whether the file is an AVI working file: it starts with "RIFF", or it was cut off before its
// headers were first written (they are written once the first chunk is in the file) and holds
// zeros there with a chunk behind them.
bool isAviWorkingFile(const std::string& path) {
  // Zero-filled so that a short read compares as zeros. A short file can still match "RIFF", but
  // the zero-header case needs a full read.
  std::uint8_t lead[kFirstChunkOffset + 4] = {};
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool read = ::pread(fd, lead, sizeof lead, 0) == static_cast<ssize_t>(sizeof lead);
  ::close(fd);
  if (std::memcmp(lead, "RIFF", 4) == 0) return true;
  if (!read || std::memcmp(lead + kFirstChunkOffset, "00db", 4) != 0) return false;
  // All bytes before the first chunk must be zero: for example, a file whose first chunk was
  // written but whose headers never were.
  return std::all_of(lead, lead + kFirstChunkOffset, [](std::uint8_t b) { return b == 0; });
}

// Whether a running recording (of any program) holds the file's lock: it is still being written.
bool lockedByARecording(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // A non-blocking shared lock fails with EWOULDBLOCK only while another descriptor holds an
  // exclusive lock. Any other failure counts as not locked, and a lock taken here is dropped at
  // close.
  const bool locked = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return locked;
}

std::uint32_t le32(const std::uint8_t* p) {
  // Little-endian: bytes 01 02 03 04 give 0x04030201. The top byte is widened before the shift by
  // 24 so that it cannot overflow int.
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

int repairClip(const std::string& path, RepairReport* report) {
  std::vector<formats::ClipIndexEntry> entries;
  std::int64_t cut_at = -1;
  // count is the number of whole records. cut_at is the start of a last record cut short, or -1
  // when there is none.
  const int count = formats::IndexClipInMemory(path, {}, &entries, &cut_at);
  if (count <= 0) return fail(report, kRepairNothingWhole, "holds no whole record; left as it is");
  std::error_code error;
  const std::int64_t size = static_cast<std::int64_t>(fs::file_size(path, error));
  if (error) return fail(report, kRepairFailed, error.message());
  // With size 10000 and cut_at 9600, the file is truncated to 9600 and bytes_cut is 400. With
  // cut_at -1 nothing is cut.
  const std::int64_t keep = cut_at >= 0 ? cut_at : size;
  if (keep < size && ::truncate(path.c_str(), static_cast<off_t>(keep)) != 0) {
    return fail(report, kRepairFailed,
                std::string("cannot cut the record that was cut short: ") + std::strerror(errno));
  }
  // Truncation comes before the rename, so a failed rename leaves the shortened file under its
  // working name.
  if (!platform::moveWithoutReplacing(path, report->final_path)) {
    return fail(report, kRepairFailed,
                "cannot be named " + report->final_path + ": " + std::strerror(errno));
  }
  report->kept = count;
  report->bytes_cut = size - keep;
  return 1;
}

// Only reads the working file. The frames go through a new writer into ".part", so any failure
// removes the part and leaves the working file as it was.
int repairAvi(const std::string& path, RepairReport* report) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(report, kRepairFailed, std::strerror(errno));
  struct stat st {};
  (void)::fstat(fd, &st);
  const std::int64_t size = st.st_size;
  const std::string part = report->final_path + ".part";
  formats::AviWriter* writer = formats::AviWriterCreate(part, 0, 0);
  if (writer == nullptr) {
    ::close(fd);
    return fail(report, kRepairFailed, "cannot create " + part);
  }
  // Walk the complete "00db" chunks; the first one that is cut short or is something else ends it.
  std::int64_t at = kFirstChunkOffset;
  long long frames = 0;
  bool failed = false;
  while (at + 8 <= size) {
    std::uint8_t head[8];
    if (::pread(fd, head, sizeof head, at) != 8 || std::memcmp(head, "00db", 4) != 0) break;
    const std::uint32_t stored = le32(head + 4);
    // A chunk is an 8-byte header (tag, little-endian length) followed by data padded to an even
    // length. At offset 224 with stored 1001, next is 224 + 8 + 1001 + 1 = 1234.
    const std::int64_t next = at + 8 + stored + (stored & 1);
    // A chunk shorter than the two trailing bytes, or one that runs past the end, stops the walk.
    // at then marks the first byte not kept.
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
  // Finish and Close run even after a failed add so that the writer is released. Each of their
  // failures is folded into failed.
  failed = formats::AviWriterFinish(writer) != 0 || failed;
  failed = formats::AviWriterClose(writer) != 0 || failed;
  std::error_code ignored;
  if (failed || frames == 0) {
    fs::remove(part, ignored);
    // With no frames, the result is "nothing whole" even when the writer failed too.
    return frames == 0 ? fail(report, kRepairNothingWhole, "holds no whole frame; left as it is")
                       : fail(report, kRepairFailed, "cannot write " + part);
  }
  if (!platform::moveWithoutReplacing(part, report->final_path)) {
    // errno is saved before fs::remove can change it.
    const int error = errno;
    fs::remove(part, ignored);
    return fail(report, kRepairFailed,
                "cannot be named " + report->final_path + ": " + std::strerror(error));
  }
  fs::remove(path, ignored);
  report->kept = frames;
  // With size 5000 and the walk stopped at 4800, bytes_cut is 200.
  report->bytes_cut = size - at;
  return 1;
}

}  // namespace

const char* repairCodeName(int code) {
  switch (code) {
    case kRepairNotWorkingFile:
      return "not a working file";
    case kRepairFinalTaken:
      return "final name taken";
    case kRepairNothingWhole:
      return "nothing whole";
    case kRepairInUse:
      return "in use by a recording";
    case kRepairFailed:
      return "repair failed";
    default:
      // Any non-negative code, such as repairWorkingFile's 1, is named "ok". An unlisted negative
      // one is named "unknown".
      return code >= 0 ? "ok" : "unknown";
  }
}

// For "cam1.avi.tmp.3": ".3" is set aside, ".tmp" and then ".avi" are stripped, and the result is
// "cam1.3".
std::string workingFileBase(const std::string& path) {
  std::string name = path;
  std::string set_aside;  // ".N"
  const std::size_t dot = name.rfind('.');
  // At least one character must follow the dot and all of them must be digits, so "cam1.tmp."
  // keeps its dot and gives no base.
  if (dot != std::string::npos && dot + 1 < name.size() &&
      name.find_first_not_of("0123456789", dot + 1) == std::string::npos) {
    set_aside = name.substr(dot);
    name.resize(dot);
  }
  constexpr std::string_view kTmp = ".tmp";
  // The name must be longer than ".tmp", so ".tmp" alone is no working file.
  if (name.size() <= kTmp.size() || name.compare(name.size() - kTmp.size(), kTmp.size(), kTmp) != 0)
    return {};
  name.resize(name.size() - kTmp.size());
  // Only one kind is stripped, so "cam1.vrx.tmp" gives "cam1" as well.
  for (const std::string_view kind : {".vrx", ".avi"}) {
    if (name.size() > kind.size() &&
        name.compare(name.size() - kind.size(), kind.size(), kind) == 0) {
      name.resize(name.size() - kind.size());
      break;
    }
  }
  return name + set_aside;
}

int repairWorkingFile(const std::string& path, RepairReport* report) {
  *report = {};
  const std::string base = workingFileBase(path);
  if (base.empty()) {
    return fail(report, kRepairNotWorkingFile,
                "is no recording's working file (NAME.tmp, NAME.avi.tmp or NAME.tmp.N)");
  }
  // A running recording's file is not a leftover: cutting and renaming it would take it from
  // under its writer.
  if (lockedByARecording(path)) {
    return fail(report, kRepairInUse, "a running recording writes into it; left as it is");
  }
  report->avi = isAviWorkingFile(path);
  // The extension follows the content, not the name: a "cam1.avi.tmp" without AVI content becomes
  // "cam1.vrx".
  report->final_path = base + (report->avi ? ".avi" : ".vrx");
  std::error_code error;
  if (fs::exists(report->final_path, error)) {
    return fail(report, kRepairFinalTaken, report->final_path + " exists already; left as it is");
  }
  return report->avi ? repairAvi(path, report) : repairClip(path, report);
}

}  // namespace kv4r::tools
