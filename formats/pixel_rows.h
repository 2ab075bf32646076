// Picture rows as decoders write them (24-bit blue-green-red, bottom row first, no padding) turned
// into the 32-bit rows windows draw from (0xFFRRGGBB words, top row first). Shared by the live
// view's panes and the player's view. Any thread; no state.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kv4r::formats {

// Converts a `width` x `height` picture of bottom-up BGR rows at `rows` into top-down XRGB rows at
// `out`, `out_stride` bytes apart (at least 4 x width).
void bottomUpBgrToXrgb(const std::uint8_t* rows, int width, int height, std::uint8_t* out,
                       std::size_t out_stride);

}  // namespace kv4r::formats
