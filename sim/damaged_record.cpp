/*
 * Makes damaged copies of a frame record. withoutEndMarker drops a trailing 0xFF 0xD9 pair, and
 * withCutScan removes the middle third of the bytes after the start-of-scan segment. Both call
 * fixLength to rewrite the record's length field so it matches the new size. A record that does
 * not have the expected shape comes back unchanged.
 */
#include "sim/damaged_record.h"

#include <span>

#include "formats/frame_record.h"

namespace kv4r::sim {
namespace {

void fixLength(std::vector<std::uint8_t>* record) {
  (void)formats::writeBe32(*record, formats::kOffRecordLength,
                           static_cast<std::uint32_t>(record->size()));
}

// Offset of the first scan data byte (behind the start-of-scan segment), or 0 when there is none.
std::size_t scanStart(const std::vector<std::uint8_t>& record) {
  // The two-byte segment length at i+2 counts itself, so the data starts at i+2+length. A start at
  // or past the end gives 0.
  for (std::size_t i = 2; i + 4 <= record.size(); ++i) {
    if (record[i] != 0xFF || record[i + 1] != 0xDA) continue;
    const std::size_t start = i + 2 + ((std::size_t{record[i + 2]} << 8) | record[i + 3]);
    return start < record.size() ? start : 0;
  }
  return 0;
}

}  // namespace

std::vector<std::uint8_t> withoutEndMarker(const std::vector<std::uint8_t>& record) {
  std::vector<std::uint8_t> cut = record;
  if (cut.size() < formats::kRecordFixedSize + 2 || cut[cut.size() - 2] != 0xFF ||
      cut.back() != 0xD9) {
    return cut;
  }
  cut.resize(cut.size() - 2);
  fixLength(&cut);
  return cut;
}

std::vector<std::uint8_t> withCutScan(const std::vector<std::uint8_t>& record) {
  const std::size_t start = scanStart(record);
  if (start == 0 || record.size() < start + 2 + 3) return record;
  const std::size_t scan = record.size() - 2 - start;  // up to the end marker
  // Example: start 100 and size 402 give scan 300. The copy keeps bytes 0 to 199, then resumes at
  // byte 300 and runs through the end marker.
  std::vector<std::uint8_t> cut(record.begin(), record.begin() + start + scan / 3);
  cut.insert(cut.end(), record.begin() + start + 2 * scan / 3, record.end());
  fixLength(&cut);
  return cut;
}

}  // namespace kv4r::sim
