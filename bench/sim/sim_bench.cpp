// Benchmarks of the development server. Cases:
//   BM_SimStream704x480       one client reading flat out from one unpaced 704x480 camera; reports
//                             fps and us_per_frame
//   BM_SimStream704x480Clock  the same with the running clock redrawn every second
//   BM_LoopbackParts          baseline: the server's first part sent over and over by a plain
//                             thread over loopback to the same reader (what the kernel allows)
// Figures: us_per_frame of both server cases, goal <= 500 us (the 2,000 frames a second the server
// must reach so that it never limits a client's benchmark), against the plain sender's.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "sim/simulator.h"

namespace {

using namespace kv4r;

// Counts the parts of a stream as the bytes arrive: the header block, then per part the 62-byte
// part header and the record's fixed part (for record_length), then the rest of the record skipped.
class PartCounter {
 public:
  // Consumes bytes; returns the number of parts completed in them.
  int feed(const char* data, std::size_t size) {
    int done = 0;
    while (size > 0) {
      if (skip_ > 0) {
        const std::size_t n = std::min(skip_, size);
        skip_ -= n;
        data += n;
        size -= n;
        if (skip_ == 0) ++done;
        continue;
      }
      const std::size_t want = in_header_ ? 4096 : 122;
      const std::size_t n = std::min(want - pending_.size(), size);
      pending_.append(data, n);
      data += n;
      size -= n;
      if (in_header_) {
        const std::size_t end = pending_.find("\r\n\r\n");
        if (end == std::string::npos) continue;
        // Give back what followed the header block.
        const std::string rest = pending_.substr(end + 4);
        pending_.clear();
        in_header_ = false;
        done += feed(rest.data(), rest.size());
        continue;
      }
      if (pending_.size() < 122) continue;
      const auto* r = reinterpret_cast<const unsigned char*>(pending_.data()) + 62;
      const std::size_t length =
          static_cast<std::size_t>(r[48]) << 24 | r[49] << 16 | r[50] << 8 | r[51];
      pending_.clear();
      skip_ = length > 60 ? length - 60 : 0;
      if (skip_ == 0) ++done;
    }
    return done;
  }

 private:
  bool in_header_ = true;
  std::string pending_;
  std::size_t skip_ = 0;
};

sim::SimulatorPtr startCamera(int clock_refresh_ms, std::string* error) {
  sim::SimOptions options;
  options.host = "127.0.0.1";
  options.port = 0;
  options.scenario.camera_count = 1;
  options.scenario.clock_refresh_ms = clock_refresh_ms;
  sim::CameraScenario camera;
  camera.name = "Bench";
  camera.width = 704;
  camera.height = 480;
  camera.fps = 0;
  options.scenario.cameras = {camera};
  sim::SimulatorPtr server;
  if (sim::simStart(options, &server, error) < 0) server.reset();
  return server;
}

// A TCP connection to 127.0.0.1:`port`; -1 on failure.
int connectLoopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = inet_addr("127.0.0.1");
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    return fd;
  }
  if (fd >= 0) ::close(fd);
  return -1;
}

// Opens camera 1's stream on `port`; the socket, or -1.
int openStream(int port) {
  const std::string request =
      "GET /cgi-bin/kxstream.cgi?ServerId=0&AppKey=0x00000001&CameraId=1&PauseTime=0"
      "&KxCgiVer=0x0001 HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Keep-Alive\r\n\r\n";
  const int fd = connectLoopback(port);
  if (fd >= 0 && ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
                     static_cast<ssize_t>(request.size())) {
    return fd;
  }
  if (fd >= 0) ::close(fd);
  return -1;
}

// Reads parts from `fd` flat out for the benchmark's iterations (one or more parts each) and sets
// the fps and us_per_frame counters.
void readParts(benchmark::State& state, int fd) {
  PartCounter counter;
  std::vector<char> buffer(1 << 20);
  std::int64_t frames = 0;
  const auto begin = std::chrono::steady_clock::now();
  for (auto _ : state) {
    int got = 0;
    while (got == 0) {
      const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
      if (n <= 0) {
        state.SkipWithError("stream ended");
        break;
      }
      got = counter.feed(buffer.data(), static_cast<std::size_t>(n));
    }
    frames += got;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  if (frames > 0 && seconds > 0) {
    state.counters["fps"] = frames / seconds;
    state.counters["us_per_frame"] = seconds * 1e6 / frames;
  }
}

void streamBenchmark(benchmark::State& state, int clock_refresh_ms) {
  std::string error;
  sim::SimulatorPtr server = startCamera(clock_refresh_ms, &error);
  if (!server) {
    state.SkipWithError(error.c_str());
    return;
  }
  const int fd = openStream(sim::simPort(server.get()));
  if (fd < 0) {
    state.SkipWithError("cannot open the stream");
    return;
  }
  readParts(state, fd);
  ::close(fd);
}

// The header block and first part the server sends, as one string; empty on failure.
std::string firstPartFromServer() {
  std::string error;
  sim::SimulatorPtr server = startCamera(0, &error);
  const int fd = server ? openStream(sim::simPort(server.get())) : -1;
  if (fd < 0) return {};
  PartCounter counter;
  std::string bytes;
  char buffer[4096];
  // A byte at a time, so that the cut falls exactly at the end of the first part.
  while (bytes.size() < (1u << 20)) {
    const ssize_t n = ::recv(fd, buffer, 1, 0);
    if (n <= 0) break;
    bytes.append(buffer, 1);
    if (counter.feed(buffer, 1) == 1) break;
  }
  ::close(fd);
  return bytes;
}

void BM_LoopbackParts(benchmark::State& state) {
  const std::string first = firstPartFromServer();
  const std::size_t header_end = first.find("\r\n\r\n");
  if (first.empty() || header_end == std::string::npos) {
    state.SkipWithError("no part from the server");
    return;
  }
  const std::string header = first.substr(0, header_end + 4);
  const std::string part = first.substr(header_end + 4);
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = inet_addr("127.0.0.1");
  socklen_t length = sizeof address;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 1) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(listener);
    state.SkipWithError("no loopback listener");
    return;
  }
  std::atomic<bool> stop{false};
  std::thread sender([&] {
    const int out = ::accept(listener, nullptr, nullptr);
    if (out < 0) return;
    bool ok = ::send(out, header.data(), header.size(), MSG_NOSIGNAL) > 0;
    while (ok && !stop.load()) {
      std::size_t sent = 0;
      while (ok && sent < part.size()) {
        const ssize_t n = ::send(out, part.data() + sent, part.size() - sent, MSG_NOSIGNAL);
        ok = n > 0;
        if (ok) sent += static_cast<std::size_t>(n);
      }
    }
    ::close(out);
  });
  const int fd = connectLoopback(ntohs(address.sin_port));
  if (fd >= 0) {
    readParts(state, fd);
  } else {
    state.SkipWithError("cannot connect");
  }
  stop.store(true);
  if (fd >= 0) ::close(fd);
  ::shutdown(listener, SHUT_RDWR);
  sender.join();
  ::close(listener);
}

void BM_SimStream704x480(benchmark::State& state) {
  streamBenchmark(state, 0);
}
void BM_SimStream704x480Clock(benchmark::State& state) {
  streamBenchmark(state, 1000);
}
BENCHMARK(BM_SimStream704x480)->MinTime(bench::minTime(2.0));
BENCHMARK(BM_SimStream704x480Clock)->MinTime(bench::minTime(2.0));
BENCHMARK(BM_LoopbackParts)->MinTime(bench::minTime(2.0));

void declare() {
  // 500 us a frame is 2,000 frames a second.
  bench::declareValueGoal("sim_stream_704x480_us_per_frame", "us_per_frame", "BM_SimStream704x480",
                          "BM_LoopbackParts", "us", bench::Goal::AtMost, 500.0);
  bench::declareValueGoal("sim_stream_704x480_clock_us_per_frame", "us_per_frame",
                          "BM_SimStream704x480Clock", "BM_LoopbackParts", "us", bench::Goal::AtMost,
                          500.0);
}

}  // namespace

KV4R_BENCH_MAIN(declare)
