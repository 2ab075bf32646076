/*
 * Relays one HTTP client's request to a local server and passes back the multipart answer only up
 * to the end of a set number of parts. The thread the constructor starts accepts one client,
 * connects to the server and forwards the request header, then feeds each block from the server
 * through a MultipartCounter, which walks the answer's header, then each part's header and
 * Content-Length body, and says how many bytes belong before the cut. passed_ and stopping_ are
 * the only state shared with the owner; the destructor sets stopping_ and joins.
 */
#include "bench/e2e/bounded_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <vector>

namespace kv4r::bench {
namespace {

constexpr std::size_t kMaxHeaderBytes = 8192;

// The Content-Length value in a block of header lines; -1 without one.
long long contentLength(const std::string& header) {
  std::string lower(header.size(), ' ');
  std::transform(header.begin(), header.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const std::size_t at = lower.find("content-length:");
  if (at == std::string::npos) return -1;
  char* end = nullptr;
  // 15 is the length of "content-length:", searched in a lowercase copy so any capitalisation
  // matches; strtoll skips the spaces after it. "Content-Length: 5120" gives 5120; no digits or a
  // negative number give -1.
  const long long n = std::strtoll(lower.c_str() + at + 15, &end, 10);
  return end != lower.c_str() + at + 15 && n >= 0 ? n : -1;
}

bool sendAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL makes a closed peer fail the send instead of raising SIGPIPE; partial sends are
    // continued until all is out.
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

int connectTo(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    return fd;
  }
  if (fd >= 0) ::close(fd);
  return -1;
}

}  // namespace

std::size_t MultipartCounter::feed(const char* data, std::size_t size, int limit) {
  std::size_t used = 0;
  // Stops once part `limit` has ended, so the bytes after it are left out of the returned count
  // and never reach the client.
  while (used < size && parts_ < limit && !failed_) {
    if (where_ == Where::Body) {
      // Example: 100 body bytes left and 60 arrive, so all are used and 40 remain; of the next 50,
      // 40 end the part and 10 start the next part's header.
      const std::size_t n = std::min(body_left_, size - used);
      used += n;
      body_left_ -= n;
      if (body_left_ == 0) {
        ++parts_;
        where_ = Where::PartHeader;
      }
      continue;
    }
    // Header lines, a byte at a time up to the blank line (they are short).
    header_.push_back(data[used++]);
    // A header block over 8 KiB, or a part header without Content-Length, marks the stream failed,
    // which ends the relay's passing.
    if (header_.size() > kMaxHeaderBytes) {
      failed_ = true;
      break;
    }
    if (header_.size() < 4 || header_.compare(header_.size() - 4, 4, "\r\n\r\n") != 0) continue;
    // The answer's own header block only leads on to the parts; each part's block, boundary line
    // included, gives the body length.
    if (where_ == Where::AnswerHeader) {
      where_ = Where::PartHeader;
    } else if (const long long length = contentLength(header_); length < 0) {
      failed_ = true;
    } else {
      body_left_ = static_cast<std::size_t>(length);
      where_ = Where::Body;
      if (body_left_ == 0) {
        ++parts_;
        where_ = Where::PartHeader;
      }
    }
    header_.clear();
  }
  return used;
}

BoundedRelay::BoundedRelay(int server_port, int parts) : server_port_(server_port), parts_(parts) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // Port 0 in the zeroed address lets the system pick a free port, read back by getsockname; any
  // failure leaves port_ at 0 and starts no thread.
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) ||
      ::listen(listener_, 1) ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length)) {
    if (listener_ >= 0) ::close(listener_);
    listener_ = -1;
    return;
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { run(); });
}

BoundedRelay::~BoundedRelay() {
  stopping_.store(true);
  if (thread_.joinable()) thread_.join();
  // Closed only after the join, since run may still be polling or accepting on it.
  if (listener_ >= 0) ::close(listener_);
}

void BoundedRelay::run() {
  // Every wait is short, so that the destructor is never held up for long.
  auto readable = [this](int fd) {
    pollfd p{fd, POLLIN, 0};
    while (!stopping_.load()) {
      // Waits in 100 ms slices so stopping_ is checked between them; a poll error counts as not
      // readable.
      const int n = ::poll(&p, 1, 100);
      if (n != 0) return n > 0;
    }
    return false;
  };
  if (!readable(listener_)) return;
  const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  if (client < 0) return;
  const int server = connectTo(server_port_);
  std::vector<char> buffer(1 << 16);
  // The request, up to its blank line, goes to the server as it came.
  std::string request;
  // Reads until the blank line, 8 KiB or the client going quiet, and forwards all of it, bytes
  // past the blank line included.
  while (server >= 0 && request.find("\r\n\r\n") == std::string::npos &&
         request.size() < kMaxHeaderBytes && readable(client)) {
    const ssize_t n = ::recv(client, buffer.data(), buffer.size(), 0);
    if (n <= 0) break;
    request.append(buffer.data(), static_cast<std::size_t>(n));
  }
  bool ok = server >= 0 && request.find("\r\n\r\n") != std::string::npos &&
            sendAll(server, request.data(), request.size());
  MultipartCounter counter;
  while (ok && counter.parts() < parts_ && readable(server)) {
    const ssize_t n = ::recv(server, buffer.data(), buffer.size(), 0);
    if (n <= 0) break;
    const std::size_t pass = counter.feed(buffer.data(), static_cast<std::size_t>(n), parts_);
    ok = !counter.failed() && sendAll(client, buffer.data(), pass);
    passed_.store(counter.parts());
  }
  ::shutdown(client, SHUT_WR);
  // The client reads to the end and closes; wait for that before closing, so that nothing it has
  // not read yet is thrown away by a reset.
  while (readable(client) && ::recv(client, buffer.data(), buffer.size(), 0) > 0) {
  }
  ::close(client);
  if (server >= 0) ::close(server);
}

}  // namespace kv4r::bench
