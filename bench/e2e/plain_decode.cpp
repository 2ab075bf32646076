/*
 * Fetches MJPEG parts from the simulator over a raw loopback socket and times how long TurboJPEG
 * alone needs to decode them. fetchMjpegParts sends one GET, polls and appends what arrives to a
 * byte buffer, and lets takeParts skip the answer's header block once and then peel off one part
 * per Content-Length. plainDecodeCpuPerFrame sizes a PlainDecoder from the first frame and decodes
 * the whole set again and again on the calling thread, measuring that thread's CPU time.
 */
#include "bench/e2e/plain_decode.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/e2e/child_process.h"

namespace kv4r::bench {
namespace {

// RUSAGE_THREAD counts only the calling thread, so other threads of the process add nothing; user
// and system time are summed.
double threadCpuS() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Takes the complete parts at the front of `bytes` (after the answer's header block) into
// `frames`, up to `count`; drops what it took.
void takeParts(std::string* bytes, bool* in_header, Frames* frames, std::size_t count) {
  // Each pass takes one part. For "--b\r\nContent-Length: 3\r\n\r\nABC", the first blank line ends
  // the part's header, the 15 characters of "Content-Length:" are skipped to read 3, and "ABC" is
  // taken and erased.
  for (;;) {
    if (*in_header) {
      const std::size_t end = bytes->find("\r\n\r\n");
      if (end == std::string::npos) return;
      bytes->erase(0, end + 4);
      *in_header = false;
    }
    const std::size_t end = bytes->find("\r\n\r\n");
    if (end == std::string::npos || frames->size() >= count) return;
    const std::size_t at = bytes->find("Content-Length:");
    // The Content-Length must lie inside this part's own header; otherwise the loop stops and
    // waits.
    if (at == std::string::npos || at > end) return;
    const long long length = std::atoll(bytes->c_str() + at + 15);
    // The loop waits until the whole body has arrived; a length of zero or less stops it.
    if (length <= 0 || bytes->size() < end + 4 + static_cast<std::size_t>(length)) return;
    const auto* body = reinterpret_cast<const std::uint8_t*>(bytes->data()) + end + 4;
    frames->emplace_back(body, body + length);
    bytes->erase(0, end + 4 + static_cast<std::size_t>(length));
  }
}

}  // namespace

Frames fetchMjpegParts(int port, int camera, int count) {
  Frames frames;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (fd >= 0) ::close(fd);
    return frames;
  }
  const std::string request =
      "GET /mjpeg?camera=" + std::to_string(camera) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  std::string bytes;
  bool in_header = true;
  const std::int64_t deadline_ns = monotonicNs() + std::int64_t{10} * 1000000000;
  bool ok = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size());
  char buffer[65536];
  while (ok && frames.size() < static_cast<std::size_t>(count) && monotonicNs() < deadline_ns) {
    pollfd p{fd, POLLIN, 0};
    // The 200 ms poll timeout lets the loop check the deadline even while nothing arrives.
    if (::poll(&p, 1, 200) <= 0) continue;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    // Reading stops when the peer closes, on an error, or once 64 MiB have piled up.
    ok = n > 0 && bytes.size() < (std::size_t{64} << 20);
    if (ok) bytes.append(buffer, static_cast<std::size_t>(n));
    // Parsing still runs after the last receive, so parts already buffered are taken.
    takeParts(&bytes, &in_header, &frames, static_cast<std::size_t>(count));
  }
  ::close(fd);
  // The result is all or nothing: a short fetch returns no frames.
  if (frames.size() < static_cast<std::size_t>(count)) frames.clear();
  return frames;
}

namespace {

// TurboJPEG decoding into one bottom-up BGR picture of the first frame's size.
class PlainDecoder {
 public:
  // The output buffer is sized from the first frame's header; for 704 x 480 that is 1,013,760
  // bytes.
  explicit PlainDecoder(const std::vector<std::uint8_t>& first) : handle_(tjInitDecompress()) {
    int subsampling = 0;
    int colorspace = 0;
    ok_ = handle_ != nullptr && tjDecompressHeader3(handle_, first.data(), first.size(), &width_,
                                                    &height_, &subsampling, &colorspace) == 0;
    if (ok_) pixels_.resize(static_cast<std::size_t>(width_) * height_ * 3);
  }
  ~PlainDecoder() {
    if (handle_ != nullptr) tjDestroy(handle_);
  }
  PlainDecoder(const PlainDecoder&) = delete;
  PlainDecoder& operator=(const PlainDecoder&) = delete;

  void decode(const std::vector<std::uint8_t>& f) {
    // Once a decode fails, ok_ stays false and the short-circuit skips every later decode.
    ok_ = ok_ &&
          tjDecompress2(handle_, f.data(), static_cast<unsigned long>(f.size()), pixels_.data(),
                        width_, width_ * 3, height_, TJPF_BGR, TJFLAG_BOTTOMUP) == 0;
  }
  [[nodiscard]] bool ok() const { return ok_; }

 private:
  tjhandle handle_ = nullptr;
  int width_ = 0;
  int height_ = 0;
  std::vector<unsigned char> pixels_;
  bool ok_ = false;
};

}  // namespace

double plainDecodeCpuPerFrame(const Frames& frames, double min_cpu_s) {
  if (frames.empty()) return 0;
  PlainDecoder decoder(frames[0]);
  long long decoded = 0;
  const double start = threadCpuS();
  double used = 0;
  // Only whole passes are counted. With 300 frames, min_cpu_s 2 and 0.8 s per pass, three passes
  // give 900 frames in 2.4 s, so about 2.67 ms per frame.
  while (decoder.ok() && used < min_cpu_s) {
    for (const auto& f : frames) decoder.decode(f);
    decoded += static_cast<long long>(frames.size());
    used = threadCpuS() - start;
  }
  return decoder.ok() && decoded > 0 ? used / static_cast<double>(decoded) : 0;
}

}  // namespace kv4r::bench
