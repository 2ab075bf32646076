// Whether a JPEG picture is whole: it reaches its end marker, and the decoder reads its
// entropy-coded data without a fault. Stray bytes between segments, which every decoder skips with
// a warning, do not count against a picture.
//
// The live view decides with this which frames it shows and records, and the clip check with it
// which records it accepts, so that whatever the one records the other accepts.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace kv4r::formats {

// 1 when `jpeg` is a whole picture; 0 when it is damaged or cannot be read as a JPEG, with the
// decoder's reason in `why` (when given); kFormatsErrArgument for no bytes. Reads only the
// entropy-coded data (no picture is made), so callers that decode anyway call it only when their
// decoder warned: a decode without a warning is a whole picture. Any thread.
[[nodiscard]] int checkJpegWhole(std::span<const std::uint8_t> jpeg, std::string* why);

}  // namespace kv4r::formats
