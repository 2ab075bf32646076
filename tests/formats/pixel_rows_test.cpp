/*
 * Checks that bottomUpBgrToXrgb turns a picture stored as bottom-up rows of 3-byte blue, green,
 * red pixels into upright 32-bit words with an opaque top byte, then red, green and blue, for
 * widths 1 to 20 and 704 at a height of 3.
 */
#include "formats/pixel_rows.h"

#include <gtest/gtest.h>

#include <vector>

namespace kv4r::formats {
namespace {

// Every width from 1 to 20 (the wide path and its tail) and a camera's 704: each output word holds
// its pixel's colours, rows upright.
TEST(PixelRows, BottomUpBgrBecomesUprightXrgbForEveryWidth) {
  std::vector<int> widths;
  for (int w = 1; w <= 20; ++w) widths.push_back(w);
  widths.push_back(704);
  for (const int width : widths) {
    const int height = 3;
    std::vector<std::uint8_t> bgr(static_cast<std::size_t>(width) * height * 3);
    // Multiplying by 7 gives neighbouring bytes different values, so a swapped channel or row
    // changes the expected word.
    for (std::size_t i = 0; i < bgr.size(); ++i) bgr[i] = static_cast<std::uint8_t>(i * 7 + 1);
    // One extra word holding a marker catches any write past the picture; the stride of width
    // times 4 leaves no padding between rows.
    std::vector<std::uint32_t> out(static_cast<std::size_t>(width) * height + 1, 0xDEADBEEF);
    bottomUpBgrToXrgb(bgr.data(), width, height, reinterpret_cast<std::uint8_t*>(out.data()),
                      static_cast<std::size_t>(width) * 4);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        // Output row y comes from source row height - 1 - y: for height 3, output row 0 reads
        // source row 2.
        const std::uint8_t* px = &bgr[(static_cast<std::size_t>(height - 1 - y) * width + x) * 3];
        const std::uint32_t want = 0xFF000000u | px[2] << 16 | px[1] << 8 | px[0];
        ASSERT_EQ(out[static_cast<std::size_t>(y) * width + x], want)
            << width << " " << x << "," << y;
      }
    }
    EXPECT_EQ(out.back(), 0xDEADBEEFu) << "nothing written past the picture";
  }
}

}  // namespace
}  // namespace kv4r::formats
