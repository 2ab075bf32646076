// vrxtool verify: walks every record of a clip and checks it as a reader would need it.
#include <turbojpeg.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "formats/clip_scan.h"
#include "formats/formats_codes.h"
#include "formats/jpeg_check.h"
#include "formats/jpeg_decompressor.h"
#include "tools/vrxtool_commands.h"
#include "tools/vrxtool_progress.h"

namespace kv4r::tools {

namespace {

// Caps the decoded picture at 8192 x 8192 = 67108864 pixels, so the BGR buffer stays under about
// 201 million bytes.
constexpr long long kMaxVerifiedPixels = 8192LL * 8192;

// Lets a unique_ptr own a TurboJPEG handle and destroy it with tjDestroy.
struct TjDeleter {
  void operator()(void* handle) const { tjDestroy(handle); }
};

// The decoder's reason for refusing a picture; the decoder is renewed, so that the records behind
// a bad one are judged on their own.
std::string refusal(std::unique_ptr<void, TjDeleter>& decoder) {
  // The error text is read before the handle is renewed, which would lose it.
  std::string why = std::string("does not decode: ") + tjGetErrorStr2(decoder.get());
  // If renewal gives no handle, the pointer is empty and each later record reports that the
  // decoder cannot be started.
  decoder.reset(formats::renewDecompressor(decoder.release()));
  return why;
}

// Empty when the JPEG decodes to a whole picture, else the reason. Warnings about stray bytes
// between segments pass, as they do in the live view that recorded the clip.
std::string decodeProblem(std::unique_ptr<void, TjDeleter>& decoder,
                          const std::vector<std::uint8_t>& jpeg,
                          std::vector<std::uint8_t>* pixels) {
  if (!decoder) return "the JPEG decoder cannot be started";
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  // A header read that fails only with a warning goes on to the size check.
  if (tjDecompressHeader3(decoder.get(), jpeg.data(), jpeg.size(), &width, &height, &subsampling,
                          &colorspace) != 0 &&
      tjGetErrorCode(decoder.get()) != TJERR_WARNING) {
    return refusal(decoder);
  }
  // The size is checked before the buffer is sized, so a lying header cannot force a huge
  // allocation.
  if (width <= 0 || height <= 0 || static_cast<long long>(width) * height > kMaxVerifiedPixels) {
    return "picture size out of range";
  }
  // Three bytes per BGR pixel; a pitch of 0 means rows packed at width * 3, so 640 x 480 needs
  // 921600 bytes.
  pixels->resize(static_cast<std::size_t>(width) * height * 3);
  if (tjDecompress2(decoder.get(), jpeg.data(), jpeg.size(), pixels->data(), width, 0, height,
                    TJPF_BGR, 0) != 0) {
    if (tjGetErrorCode(decoder.get()) != TJERR_WARNING) return refusal(decoder);
    std::string why;
    // A decode that ends in a warning still passes only if checkJpegWhole finds the stream whole.
    if (formats::checkJpegWhole(jpeg, &why) != 1) return "damaged picture: " + why;
  }
  return {};
}

}  // namespace

int runVerify(const std::string& clip_path) {
  formats::ClipFilePtr clip(formats::ClipFileOpen(clip_path));
  if (!clip) {
    std::fprintf(stderr, "vrxtool verify: cannot open %s\n", clip_path.c_str());
    return 1;
  }
  // One decoder serves the whole walk and is renewed only after a refusal.
  std::unique_ptr<void, TjDeleter> decoder(tjInitDecompress());
  if (!decoder) {
    std::fprintf(stderr, "vrxtool verify: cannot start the JPEG decoder\n");
    return 1;
  }
  int bad = 0;
  std::string first_bad;
  auto report = [&bad, &first_bad](int position, std::int64_t offset, const std::string& why) {
    // Every problem is counted, but only the first one's position, offset and reason are kept for
    // the summary.
    if (bad++ == 0) {
      char text[128];
      std::snprintf(text, sizeof text, "first bad record: %d at offset %lld: ", position,
                    static_cast<long long>(offset));
      first_bad = text + why;
    }
  };

  TerminalProgress bar("Verifying");
  std::vector<std::uint8_t> bytes, pixels;
  formats::ClipScanEnd end;
  std::error_code error;
  const auto clip_size = static_cast<std::int64_t>(std::filesystem::file_size(clip_path, error));
  const int scanned = formats::scanClip(
      clip.get(),
      [&](const formats::ClipRecordInfo& record) {
        const std::uint32_t length = record.header.record_length;
        // Each check reports and returns 1, so the walk goes on and all the damage in the clip is
        // counted.
        if (!record.complete) {
          report(record.position, record.offset, "cut short by the end of the clip");
          return 1;
        }
        if (length > formats::kRecordBufferSize) {
          report(record.position, record.offset, "longer than 102400 bytes");
          return 1;
        }
        bytes.resize(length);
        if (formats::readClipBytes(clip.get(), record.offset, bytes) != length) {
          report(record.position, record.offset, "cannot be read");
          return 1;
        }
        std::string why;
        if (formats::checkFrameRecord(bytes, &why) != 1) {
          report(record.position, record.offset, why);
          return 1;
        }
        why = decodeProblem(decoder, bytes, &pixels);
        if (!why.empty()) report(record.position, record.offset, why);
        // The bar advances only for records that reach decoding; at offset 900000 with 100000
        // bytes in a 2000000-byte clip it shows 50 percent.
        if (clip_size > 0) bar.show(static_cast<int>((record.offset + length) * 100 / clip_size));
        return 1;
      },
      &end);
  bar.finish();
  if (scanned < 0) {
    std::fprintf(stderr, "vrxtool verify: %s: %s\n", clip_path.c_str(),
                 formats::formatsCodeName(formats::FormatsCode{scanned}));
    return 1;
  }
  // end.records places the trailing fault as the record after the last one walked.
  if (end.stop_code == formats::kFormatsErrShortRead) {
    report(end.records, end.end_offset, "the clip ends inside its 60-byte header");
  } else if (end.stop_code == formats::kFormatsErrTooShort) {
    report(end.records, end.end_offset, "record_length below 60");
  }
  std::printf("%d records checked, %d bad\n", end.records, bad);
  if (bad > 0) {
    std::printf("%s\n", first_bad.c_str());
    return 1;
  }
  return 0;
}

}  // namespace kv4r::tools
