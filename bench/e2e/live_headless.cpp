// e2e_live ADDRESS --frames N: the live view without a window, as the end-to-end benchmarks run it
// for "our" side of the live decode: the connect sequence, the stream session with its two threads
// and the decoding of every frame into picture blocks with the picture swap, until N frames in all
// are decoded. Prints "decoded D dropped X"; exit status 0, or 1 when it could not connect or the
// frames stopped coming for 10 s.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/message_boxes.h"
#include "viewer/live_decoding.h"
#include "viewer/viewer_window.h"

int main(int argc, char** argv) {
  if (argc != 4 || std::strcmp(argv[2], "--frames") != 0 || std::atoll(argv[3]) <= 0) {
    std::fprintf(stderr, "usage: e2e_live ADDRESS --frames N\n");
    return 2;
  }
  const long long frames = std::atoll(argv[3]);
  kv4r::platform::RecordingMessageBoxes boxes(true);
  kv4r::viewer::ViewerWindow window;
  kv4r::viewer::ControlConnection control;
  kv4r::viewer::LiveDecoding decoding;
  window.boxes = &boxes;
  kv4r::viewer::attachDecoding(window, decoding);
  if (kv4r::viewer::setIpAddress(window, control, argv[1]) != 1) {
    std::fprintf(stderr, "e2e_live: cannot connect to %s\n", argv[1]);
    return 1;
  }
  // The count is polled: this thread stays out of the way of the session's threads.
  long long last = -1;
  auto last_change = std::chrono::steady_clock::now();
  while (decoding.decoded.load() < frames) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const long long now = decoding.decoded.load();
    if (now != last) {
      last = now;
      last_change = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - last_change > std::chrono::seconds(10)) {
      break;
    }
  }
  kv4r::viewer::stopConnection(window);
  const long long decoded = decoding.decoded.load();
  std::printf("decoded %lld dropped %lld\n", decoded, decoding.dropped.load());
  return decoded >= frames ? 0 : 1;
}
