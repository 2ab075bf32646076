#include "formats/jpeg_check.h"

// jpeglib.h needs FILE and size_t declared first.
#include <csetjmp>
#include <cstdio>

#include <jerror.h>
#include <jpeglib.h>

#include "formats/formats_codes.h"

namespace kv4r::formats {
namespace {

struct CheckErrors {
  jpeg_error_mgr base;  // first: the library hands back a pointer to it
  std::jmp_buf leave;
  bool damaged = false;
  char reason[JMSG_LENGTH_MAX] = {};
};

// Warnings that mean the picture's data is cut or garbled. The others (stray bytes between
// segments, an unknown JFIF revision, odd colour-transform codes) leave a whole picture.
bool damageWarning(int code) {
  switch (code) {
    case JWRN_HIT_MARKER:
    case JWRN_JPEG_EOF:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_MUST_RESYNC:
    case JWRN_NOT_SEQUENTIAL:
    case JWRN_BOGUS_PROGRESSION:
      return true;
    default:
      return false;
  }
}

void stopWith(j_common_ptr info) {
  auto* errors = reinterpret_cast<CheckErrors*>(info->err);
  errors->damaged = true;
  (*info->err->format_message)(info, errors->reason);
  std::longjmp(errors->leave, 1);
}

void onMessage(j_common_ptr info, int level) {
  if (level < 0 && damageWarning(info->err->msg_code)) stopWith(info);
}

void quiet(j_common_ptr) {}

// Kept apart from checkJpegWhole so that no object with a destructor lives in the frame that
// longjmp unwinds.
bool readWholly(const std::uint8_t* bytes, unsigned long size, CheckErrors* errors) {
  jpeg_decompress_struct info{};
  info.err = jpeg_std_error(&errors->base);
  errors->base.error_exit = stopWith;
  errors->base.emit_message = onMessage;
  errors->base.output_message = quiet;
  if (setjmp(errors->leave) != 0) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, bytes, size);
  (void)jpeg_read_header(&info, TRUE);
  // The coefficients need every bit of the scan decoded; finishing reads on to the end marker.
  (void)jpeg_read_coefficients(&info);
  (void)jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}

}  // namespace

int checkJpegWhole(std::span<const std::uint8_t> jpeg, std::string* why) {
  if (jpeg.empty()) return kFormatsErrArgument;
  CheckErrors errors;
  if (readWholly(jpeg.data(), static_cast<unsigned long>(jpeg.size()), &errors)) return 1;
  if (why != nullptr) *why = errors.reason;
  return 0;
}

}  // namespace kv4r::formats
