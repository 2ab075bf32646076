// A pass-through for one HTTP client of an endless multipart stream (kv4r_sim's /mjpeg): it takes
// the client's request on a port of its own, sends it on to the server unchanged and hands the
// answer back byte for byte, up to the end of the Nth part; then it closes, so that a player that
// exits at the end of its input (ffplay -autoexit) shows exactly N pictures. Its own work runs in
// this process, outside the client's figures.
//
// Threads: one of its own per relay, ended and joined by the destructor.
#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace kv4r::bench {

class BoundedRelay {
 public:
  // Listens on 127.0.0.1 (any free port) for one client of the server at 127.0.0.1:`server_port`.
  BoundedRelay(int server_port, int parts);
  ~BoundedRelay();
  BoundedRelay(const BoundedRelay&) = delete;
  BoundedRelay& operator=(const BoundedRelay&) = delete;

  // The port the client connects to; 0 when the relay could not listen.
  [[nodiscard]] int port() const { return port_; }
  // Parts passed on so far.
  [[nodiscard]] int passed() const { return passed_.load(); }

 private:
  void run();

  int server_port_ = 0;
  int parts_ = 0;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<int> passed_{0};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// Counts the parts of a multipart answer as its bytes arrive ("--boundary", header lines,
// Content-Length bytes): after the answer's header block, each part is complete once its body has
// arrived.
class MultipartCounter {
 public:
  // Consumes `size` bytes; returns how many of them belong to the answer up to the end of part
  // `limit` (all of them while that part has not ended), and counts the parts that ended.
  std::size_t feed(const char* data, std::size_t size, int limit);
  [[nodiscard]] int parts() const { return parts_; }
  [[nodiscard]] bool failed() const { return failed_; }

 private:
  enum class Where { AnswerHeader, PartHeader, Body };
  Where where_ = Where::AnswerHeader;
  std::string header_;  // header lines read so far (bounded)
  std::size_t body_left_ = 0;
  int parts_ = 0;
  bool failed_ = false;
};

}  // namespace kv4r::bench
