/*
 * Turns a run of clip records into a Motion-JPEG AVI. ExportClipRange maps a start and end second
 * onto index entries and hands them to ExportClipEntries. That function reads the first record
 * into a buffer to learn the picture size, creates the AVI writer, then adds every record in
 * order: the first from the buffer, the others straight from the clip's descriptor once their
 * fixed part has been checked. Once the writer exists it is always finished and closed, so an
 * export cut short still leaves a file. exportMessages turns the resulting code and counts into
 * message lines.
 */
#include "formats/clip_export.h"

#include <cstdio>
#include <vector>

#include "formats/avi_writer.h"
#include "formats/clip_reader.h"
#include "formats/clip_scan.h"
#include "formats/file_io.h"
#include "formats/formats_codes.h"
#include "formats/frame_record.h"

namespace kv4r::formats {

// Scans the whole index and keeps the last match, so the result is the final entry of that second.
// Entries timed 10, 10, 11 give 1 for time_s 10, and no match gives -1.
int lastEntryOfSecond(std::span<const ClipIndexEntry> index, std::int64_t time_s) {
  // Wrapped as the entries' times are, so that stamps after 2038-01-19 still match.
  const auto wanted = static_cast<std::int32_t>(time_s);
  int found = -1;
  for (std::size_t j = 0; j < index.size(); ++j) {
    if (index[j].time_seconds == wanted) found = static_cast<int>(j);
  }
  return found;
}

// Both ends resolve to the last entry of their second, so the earlier records of the start second
// are not exported. Returns 1, or kFormatsErrInvalidTime with *first and *last untouched.
int findExportRange(std::span<const ClipIndexEntry> index, std::int64_t start_s, std::int64_t end_s,
                    int* first, int* last) {
  const int start_entry = lastEntryOfSecond(index, start_s);
  const int end_entry = lastEntryOfSecond(index, end_s);
  if (start_entry < 0 || end_entry < 0 || end_entry < start_entry) return kFormatsErrInvalidTime;
  *first = start_entry;
  *last = end_entry;
  return 1;
}

int ExportClipRange(const std::string& clip_path, std::span<const ClipIndexEntry> index,
                    std::int64_t start_s, std::int64_t end_s, const std::string& avi_path,
                    const ExportProgress& progress, const JpegSizeFn& probe, ExportResult* result) {
  int first = 0, last = 0;
  if (findExportRange(index, start_s, end_s, &first, &last) != 1) {
    if (result) *result = ExportResult{};
    return kFormatsErrInvalidTime;
  }
  return ExportClipEntries(clip_path, index, first, last, avi_path, progress, probe, result);
}

int ExportClipEntries(const std::string& clip_path, std::span<const ClipIndexEntry> index,
                      int first, int last, const std::string& avi_path,
                      const ExportProgress& progress, const JpegSizeFn& probe,
                      ExportResult* result) {
  ExportResult local;
  // Pointing r at a local when no result is given lets the rest write counts without null checks.
  // The reset means every early return reports zero frames.
  ExportResult& r = result ? *result : local;
  r = ExportResult{};
  if (first < 0 || last < first || static_cast<std::size_t>(last) >= index.size()) {
    return kFormatsErrInvalidTime;
  }
  r.first_entry = first;
  r.last_entry = last;
  r.total = last - first + 1;
  // begin fires before the clip is opened, so it can be followed by no step at all when a later
  // check fails.
  if (progress.begin) progress.begin(r.total);

  ClipFilePtr clip(ClipFileOpen(clip_path));
  if (!clip) return kFormatsErrOpen;
  std::vector<std::uint8_t> buffer(kRecordBufferSize);
  const int first_length = ReadClipRecord(clip.get(), index, first, nullptr, buffer);
  if (first_length <= 0) return kFormatsErrShortRead;

  const std::span<const std::uint8_t> first_record(buffer.data(),
                                                   static_cast<std::size_t>(first_length));
  const int decoded = probe ? probe(first_record, &r.width, &r.height)
                            : decodeJpegSize(first_record, &r.width, &r.height);
  if (decoded < 0) return kFormatsErrBadJpeg;

  // An AVI created over the clip itself (the same name, a link to it) would empty the records it is
  // to be made of.
  if (io::isSameFile(clip->fd, avi_path)) return kFormatsErrCreate;
  AviWriter* avi = AviWriterCreate(avi_path, r.width, r.height);
  if (!avi) return kFormatsErrCreate;
  // 1 is the success result; only write failures replace it.
  int code = 1;
  for (int j = first; j <= last; ++j) {
    // The first record is still in the buffer; the others go from the clip to the AVI without
    // passing through it, after the same length checks as a read into the record buffer.
    int added = 0;
    if (j == first) {
      added = AviWriterAddFrame(avi, first_record);
    } else {
      const std::int64_t offset = index[static_cast<std::size_t>(j)].record_offset;
      std::uint8_t fixed[kRecordFixedSize];
      FrameHeader header;
      if (readClipBytes(clip.get(), offset, fixed) != static_cast<std::int64_t>(kRecordFixedSize) ||
          parseFrameHeader(fixed, &header) != 1 || header.record_length < kRecordFixedSize ||
          header.record_length > kRecordBufferSize) {
        added = kFormatsErrShortRead;
      } else {
        added = AviWriterAddFrameFromFile(avi, clip->fd, offset, header.record_length);
      }
    }
    // A short read keeps code 1, so the caller sees success with read_failed set, and the finish
    // below still runs.
    if (added == kFormatsErrShortRead) {  // the AVI is finished with what was written so far
      r.read_failed = true;
      break;
    }
    if (added < 0) {
      code = kFormatsErrWrite;
      break;
    }
    ++r.written;
    // The 64-bit product keeps large totals from overflowing. With total 200 the first frame gives
    // 0 and is not reported; with total 3 it gives 33.
    const int percent = static_cast<int>(static_cast<std::int64_t>(j - first + 1) * 100 / r.total);
    if (percent != 0 && progress.step) progress.step(percent);
  }
  if (AviWriterFinish(avi) < 0) code = kFormatsErrWrite;
  // Frames staged by the writer and lost to a write error are not in the file.
  if (code == kFormatsErrWrite) r.written = AviWriterFrames(avi);
  if (AviWriterClose(avi) < 0) code = kFormatsErrWrite;
  return code;
}

std::vector<ExportMessage> exportMessages(int code, const ExportResult& result,
                                          const std::string& clip_path) {
  // snprintf cuts a long clip path to fit the 512 bytes.
  char text[512];
  switch (code) {
    case kFormatsErrInvalidTime:
      return {{"Invalid start/end time", false}};
    case kFormatsErrOpen:
      std::snprintf(text, sizeof text, "Invalid vrx file(%s)", clip_path.c_str());
      return {{text, true}};
    case kFormatsErrShortRead:
      return {{"Vrx read error", true}};
    case kFormatsErrBadJpeg:
      return {{"Failed to decord jpeg", true}};
    case kFormatsErrCreate:
      return {{"AVI file open error", true}};
    case kFormatsErrWrite:
      return {{"AVI file write error", true}};
    default:
      break;
  }
  // Negative codes without a message of their own fall back to their short name. Results of 0 or
  // above get the summary, for example "Complete. 3/5 frames is recorded".
  if (code < 0) return {{formatsCodeName(FormatsCode{code}), true}};
  std::vector<ExportMessage> messages;
  if (result.read_failed) messages.push_back({"Vrx read error", true});
  std::snprintf(text, sizeof text, "Complete. %d/%d frames is recorded", result.written,
                result.total);
  messages.push_back({text, false});
  return messages;
}

}  // namespace kv4r::formats
