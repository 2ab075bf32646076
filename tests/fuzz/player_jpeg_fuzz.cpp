// The player's JPEG decoder on any bytes (a .jpg picture opened in the player, or a record of a
// clip). The pixel room is exactly as large as the decoder is told.
//   choice bit 0 clear: the player's 720 x 576 picture room; set: room for 64 x 64 pixels only.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "player/jpeg_decoder.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kv4r;
  static auto* full = new std::vector<std::uint8_t>(player::kPictureBufferBytes);
  static auto* small = new std::vector<std::uint8_t>(64 * 64 * 3);
  const fuzz::Choice choice = fuzz::takeChoice(data, size);
  std::vector<std::uint8_t>& pixels = (choice.byte & 1) != 0 ? *small : *full;
  int width = -1;
  int height = -1;
  const int result =
      player::DecodeJpegToDib(choice.rest.data(), static_cast<int>(choice.rest.size()),
                              pixels.data(), static_cast<int>(pixels.size()), &width, &height);
  // A size is only reported when the picture fits the room.
  if (width < 0 || height < 0 ||
      static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3 > pixels.size() ||
      (result == 0 && (width == 0 || height == 0))) {
    std::abort();
  }
  return 0;
}
