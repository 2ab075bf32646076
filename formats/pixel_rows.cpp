#include "formats/pixel_rows.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace kv4r::formats {
namespace {

// One row of blue-green-red bytes as 0xFFRRGGBB words. Four pixels are three little-endian words
// (b0 g0 r0 b1 | g1 r1 b2 g2 | r2 b3 g3 r3), taken apart with shifts instead of twelve byte loads.
// Returns nothing; `x` is where to start in the row.
void copyPixelsToRgb32(const std::uint8_t* from, std::uint32_t* to, int x, int width) {
  constexpr std::uint32_t kOpaque = 0xFF000000u;
  from += 3 * x;
  to += x;
  for (; x + 4 <= width; x += 4, from += 12, to += 4) {
    std::uint32_t w[3];
    std::memcpy(w, from, sizeof w);
    to[0] = kOpaque | (w[0] & 0xFFFFFFu);
    to[1] = kOpaque | w[0] >> 24 | (w[1] & 0xFFFFu) << 8;
    to[2] = kOpaque | w[1] >> 16 | (w[2] & 0xFFu) << 16;
    to[3] = kOpaque | w[2] >> 8;
  }
  for (; x < width; ++x, from += 3, ++to) {
    *to = kOpaque | static_cast<std::uint32_t>(from[2]) << 16 |
          static_cast<std::uint32_t>(from[1]) << 8 | from[0];
  }
}

#if defined(__x86_64__)
// The same with one byte shuffle per four pixels. Each 16-byte load reads four bytes beyond the
// four pixels, so it stops while two more pixels of the row remain.
__attribute__((target("ssse3"))) void copyRowToRgb32Ssse3(const std::uint8_t* from,
                                                          std::uint32_t* to, int width) {
  const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  int x = 0;
  for (; x + 6 <= width; x += 4) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 3 * x));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + x),
                     _mm_or_si128(_mm_shuffle_epi8(bytes, spread), opaque));
  }
  copyPixelsToRgb32(from, to, x, width);
}
#endif

void copyRowToRgb32(const std::uint8_t* from, std::uint32_t* to, int width) {
#if defined(__x86_64__)
  static const bool ssse3 = __builtin_cpu_supports("ssse3");
  if (ssse3) {
    copyRowToRgb32Ssse3(from, to, width);
    return;
  }
#endif
  copyPixelsToRgb32(from, to, 0, width);
}

}  // namespace

void bottomUpBgrToXrgb(const std::uint8_t* rows, int width, int height, std::uint8_t* out,
                       std::size_t out_stride) {
  const std::size_t stride = static_cast<std::size_t>(width) * 3;
  for (int y = 0; y < height; ++y) {
    copyRowToRgb32(rows + static_cast<std::size_t>(height - 1 - y) * stride,
                   reinterpret_cast<std::uint32_t*>(out + static_cast<std::size_t>(y) * out_stride),
                   width);
  }
}

}  // namespace kv4r::formats
