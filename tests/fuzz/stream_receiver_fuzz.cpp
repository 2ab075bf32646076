// The multipart receiver on a stream answer of any bytes. The input is the choice byte and the
// bytes the server sends: they wait in a socket pair whose sending end is then shut, so that every
// receive returns at once and the end of the input is the end of the connection. Frames are read
// as the session's stream thread reads them until the first failure.
//   choice bits 0-1: the receive buffer's size (a receive-pool block, 4096, 800, 122 bytes);
//   choice bit 2:    no read-ahead between frames.
// Each delivered frame must lie inside the buffer with its part header behind it.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "stream/frame_pools.h"
#include "stream/frame_receiver.h"
#include "stream/socket_io.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using namespace kv4r::stream;

constexpr std::size_t kCapacities[4] = {kReceiveBlockBytes, 4096, 800, 122};
constexpr int kMaxFrames = 64;

// Everything that cannot be sent in one go is left out: the receiver sees a shorter answer.
void sendAndShut(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_DONTWAIT);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
}

void checkFrame(const std::vector<std::uint8_t>& buffer) {
  const std::size_t length = loadBe32(buffer.data() + 48);
  if (length < kRecordFixedBytes || length + kPartHeaderBytes > buffer.size() ||
      std::string_view(reinterpret_cast<const char*>(buffer.data()) + length, kBoundary.size()) !=
          kBoundary) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Nothing waits with the sending end shut, but a mistake must not hang the run for 5 s a step.
  static const auto previous = setTimeoutSecondForTesting(std::chrono::milliseconds(10));
  (void)previous;
  const kv4r::fuzz::Choice choice = kv4r::fuzz::takeChoice(data, size);
  int fds[2] = {-1, -1};
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  int send_bytes = 1 << 20;
  (void)::setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &send_bytes, sizeof send_bytes);
  sendAndShut(fds[1], choice.rest);

  std::vector<std::uint8_t> buffer(kCapacities[choice.byte & 3]);
  ReadAhead ahead;
  ReadAhead* use_ahead = (choice.byte & 4) != 0 ? nullptr : &ahead;
  int in_step = 0;
  int daemon_id = kNoDaemonId;
  for (int frame = 0; frame < kMaxFrames; ++frame) {
    const int result =
        receiveFrame(fds[0], buffer.data(), buffer.size(), &in_step, &daemon_id, use_ahead);
    if (result != 1) break;
    checkFrame(buffer);
  }
  ::close(fds[0]);
  ::close(fds[1]);
  return 0;
}
