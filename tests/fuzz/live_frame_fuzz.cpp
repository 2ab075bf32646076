// One received frame on its way through the live view: the key check and table rebuild of a coded
// frame, then decoding into a picture block (frameEntry, as the delivering thread calls it). The
// record sits in a receive-pool block like one the receiver filled; the block's bytes behind it
// are made unreadable, so that a read past the record is caught as one past a heap block would be.
//   choice bit 0:    the server reports OsType LINUX (the variant rebuild);
//   choice bits 1-2: what the key request answers: the key "k3y", nobody, withdrawn, an empty key;
//   choice bits 3-4: the pane.
#include <sanitizer/asan_interface.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "stream/frame_pools.h"
#include "stream/sbpool.h"
#include "tests/fuzz/fuzz_support.h"
#include "viewer/live_decoding.h"

namespace {

using namespace kv4r;

// A live view as a four-camera stream has it, made once: pools, panes, decoders.
struct Live {
  viewer::ViewerWindow window;
  viewer::LiveDecoding decoding;
  viewer::KeyAnswer answer = viewer::KeyAnswer::kNobody;
  std::string typed;

  Live() {
    if (stream::openFramePools(window.pools, 4) != 1) std::abort();
    window.connected.store(1);
    window.active_mask.store(0xF);
    viewer::attachDecoding(window, decoding);
    decoding.key.request_key = [this](std::string* text) {
      *text = typed;
      return answer;
    };
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Live* live = new Live;  // kept for the whole run, like a session's pools
  const fuzz::Choice choice = fuzz::takeChoice(data, size);
  if (choice.rest.empty() || choice.rest.size() > stream::kReceiveBlockBytes) return 0;

  live->window.info.os_type = (choice.byte & 1) != 0 ? "LINUX" : "VXWORKS";
  constexpr viewer::KeyAnswer kAnswers[4] = {viewer::KeyAnswer::kTyped, viewer::KeyAnswer::kNobody,
                                             viewer::KeyAnswer::kWithdrawn,
                                             viewer::KeyAnswer::kTyped};
  live->answer = kAnswers[choice.byte >> 1 & 3];
  live->typed = (choice.byte >> 1 & 3) == 3 ? "" : "k3y";
  viewer::storeKey(live->decoding.key, "");
  live->window.key_refused.store(false);
  viewer::CameraPane& pane = live->window.panes[choice.byte >> 3 & 3];

  auto* block = static_cast<std::uint8_t*>(stream::poolGet(live->window.pools.receive));
  if (block == nullptr) std::abort();
  std::memcpy(block, choice.rest.data(), choice.rest.size());
  const std::size_t tail = stream::kReceiveBlockBytes - choice.rest.size();
  ASAN_POISON_MEMORY_REGION(block + choice.rest.size(), tail);
  (void)viewer::frameEntry(live->window, live->decoding, pane, block,
                           static_cast<int>(choice.rest.size()));
  ASAN_UNPOISON_MEMORY_REGION(block + choice.rest.size(), tail);
  // Every receive block is back in its pool, whatever became of the frame.
  if (stream::poolFreeCount(live->window.pools.receive) != 7) std::abort();
  return 0;
}
