// A .vrx clip of any bytes through everything that reads clips: the index build (file and memory),
// the index load, the record reads with their stamps, the record checks, names and title, and the
// tools' walk. The clip is a file in a scratch folder.
//   choice bit 0 clear: the rest is the clip, indexed as the player indexes it;
//   choice bit 0 set:   a stale index file of (choice >> 1) entries is taken from the front of the
//                       rest and the clip from what follows, as if the clip had changed since.
// Records read are handed on as exactly their own bytes: the buffer behind them is unreadable.
#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "formats/clip_index.h"
#include "formats/clip_reader.h"
#include "formats/clip_scan.h"
#include "formats/frame_record.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using namespace kv4r;
using formats::ClipIndexEntry;

constexpr int kMaxReads = 64;

void checkRecord(std::span<const std::uint8_t> record) {
  std::string why;
  (void)formats::checkFrameRecord(record, &why);
  std::string title;
  if (formats::FormatRecordTitle(record, &title) == 1 && title.size() >= formats::kTitleCapacity) {
    std::abort();
  }
  const formats::RecordItems items = formats::FindRecordItems(record);
  (void)formats::recordItemText(record, items.server_offset);
  (void)formats::recordItemText(record, items.camera_offset);
}

// Reads up to kMaxReads records of `entries` as the player steps through them.
void readRecords(const std::string& clip_path, const std::vector<ClipIndexEntry>& entries) {
  static std::vector<std::uint8_t>* buffer =
      new std::vector<std::uint8_t>(formats::kRecordBufferSize);
  const formats::ClipFilePtr clip(formats::ClipFileOpen(clip_path));
  if (!clip) return;
  formats::ClipStamps stamps;
  const int reads = std::min(static_cast<int>(entries.size()), kMaxReads);
  for (int i = 0; i < reads; ++i) {
    const int length = formats::ReadClipRecord(clip.get(), entries, i, &stamps, *buffer);
    if (length < 0) continue;
    if (static_cast<std::size_t>(length) > buffer->size()) std::abort();
    std::uint8_t* tail = buffer->data() + length;
    const std::size_t tail_bytes = buffer->size() - static_cast<std::size_t>(length);
    ASAN_POISON_MEMORY_REGION(tail, tail_bytes);
    checkRecord(std::span(buffer->data(), static_cast<std::size_t>(length)));
    ASAN_UNPOISON_MEMORY_REGION(tail, tail_bytes);
    (void)formats::clipStampsGapMs(stamps);
  }
}

void indexAndRead(const std::string& clip_path) {
  std::string index_path;
  const int count = formats::BuildClipIndex(clip_path, &index_path, {});
  // The in-memory scan is the same scan: the same entries, in the same order.
  std::vector<ClipIndexEntry> in_memory;
  const int memory_count = formats::IndexClipInMemory(clip_path, {}, &in_memory);
  if (memory_count != count) std::abort();
  if (count <= 0) return;
  std::vector<ClipIndexEntry> entries;
  if (formats::LoadClipIndex(index_path, count, &entries) != count) std::abort();
  for (int i = 0; i < count; ++i) {
    if (entries[i].record_offset != in_memory[i].record_offset) std::abort();
  }
  readRecords(clip_path, entries);
}

// What the tools do with a clip: the walk, and the scan that reports cut and damaged records.
void inspect(const std::string& clip_path) {
  std::int64_t cut_at = -1;
  formats::IndexScanStop stop;
  std::vector<ClipIndexEntry> whole;
  (void)formats::IndexClipInMemory(clip_path, {}, &whole, &cut_at, &stop);
  const formats::ClipFilePtr clip(formats::ClipFileOpen(clip_path));
  if (!clip) return;
  formats::ClipScanEnd end;
  int visited = 0;
  (void)formats::scanClip(
      clip.get(),
      [&](const formats::ClipRecordInfo& info) {
        if (info.offset < 0 || info.offset >= end.clip_size) std::abort();
        return ++visited < 4096 ? 1 : 0;
      },
      &end);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& folder = fuzz::scratchFolder();
  if (folder.empty()) return 0;
  const std::string clip_path = folder + "/clip.vrx";
  const fuzz::Choice choice = fuzz::takeChoice(data, size);
  if ((choice.byte & 1) == 0) {
    if (!fuzz::writeWholeFile(clip_path, choice.rest)) return 0;
    indexAndRead(clip_path);
    inspect(clip_path);
    return 0;
  }
  const int count = choice.byte >> 1;
  const std::size_t index_bytes =
      std::min(choice.rest.size(), static_cast<std::size_t>(count) * formats::kIndexEntrySize);
  const std::string index_path = folder + "/stale.lst";
  if (!fuzz::writeWholeFile(index_path, choice.rest.first(index_bytes)) ||
      !fuzz::writeWholeFile(clip_path, choice.rest.subspan(index_bytes))) {
    return 0;
  }
  std::vector<ClipIndexEntry> entries;
  if (formats::LoadClipIndex(index_path, count, &entries) == count) readRecords(clip_path, entries);
  return 0;
}
