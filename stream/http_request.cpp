/*
 * Sends one HTTP GET per TCP connection and reads the answer in one of two ways: a header block
 * plus a Content-Length body, or everything up to the capacity. httpOpen checks the port, opens
 * the socket and registers it with the optional watch, connects, then sends the request line,
 * Host, Connection and an optional Basic authorization line. httpQuery and httpQueryAll reach
 * httpOpen through openQuery, which accepts only numeric IPv4 text. Both query functions clamp the
 * capacity, record the failing stage and errno through failAt, and close the socket themselves.
 */
#include "stream/http_request.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/trace.h"
#include "stream/server_address.h"
#include "stream/socket_io.h"
#include "stream/stream_codes.h"
#include "stream/text_search.h"

namespace kv4r::stream {
namespace {

constexpr std::size_t kHostTextCapacity = 32;
constexpr std::string_view kContentLength = "Content-Length:";

// Clamps to INT_MAX so that every length these functions return as int stays representable.
std::size_t limitCapacity(std::size_t capacity) {
  return capacity > INT_MAX ? static_cast<std::size_t>(INT_MAX) : capacity;
}

// Connects and sends the request of a query; -1 when that failed (nothing stays open then).
int openQuery(std::string_view path, std::string_view host, int port, std::string_view user,
              std::string_view password, SocketWatch* watch) {
  in_addr address{};
  // inet_aton reads the same forms as inet_addr but tells a bad text from 255.255.255.255.
  if (inet_aton(std::string(host).c_str(), &address) == 0) return -1;
  // Host names are not resolved here, so the host must already be dotted text.
  return httpOpen(address.s_addr, port, user, password, path, kRequestTimeout_s, watch);
}

// Notes where a query failed, keeping the errno of that moment.
int failAt(QueryFailure* failure, QueryStage stage, int sys_errno) {
  if (failure != nullptr) *failure = {stage, sys_errno};
  // Always -2, so a query that failed internally with kQueryTooLarge still reports kQueryFailed to
  // its caller.
  return kQueryFailed;
}

// Forgets the socket in its watch before closing it, so that a cancel never reaches a reused
// number.
void closeWatched(int fd, SocketWatch* watch) {
  unwatchSocket(watch, fd);
  sockClose(fd);
}

}  // namespace

std::string base64Encode(const void* data, std::size_t length) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::string out;
  // Four characters per started group of three bytes: a length of 4 reserves (6 / 3) * 4 = 8.
  out.reserve((length + 2) / 3 * 4);
  for (std::size_t at = 0; at < length; at += 3) {
    const std::size_t left = length - at;
    const unsigned b0 = bytes[at];
    const unsigned b1 = left > 1 ? bytes[at + 1] : 0;
    const unsigned b2 = left > 2 ? bytes[at + 2] : 0;
    // Missing bytes count as zero, and the last one or two characters become '='. For "Ma" (0x4D,
    // 0x61) the triple is 0x4D6100, which gives 19, 22, 4 and padding, so the result is "TWE=".
    const unsigned triple = (b0 << 16) | (b1 << 8) | b2;
    out += kAlphabet[(triple >> 18) & 0x3F];
    out += kAlphabet[(triple >> 12) & 0x3F];
    out += left > 1 ? kAlphabet[(triple >> 6) & 0x3F] : '=';
    out += left > 2 ? kAlphabet[triple & 0x3F] : '=';
  }
  return out;
}

int makeBasicAuth(std::string_view user, std::string_view password, std::string_view header_name,
                  std::size_t capacity, std::string& line) {
  std::string joined;
  joined.reserve(user.size() + password.size() + 1);
  joined.append(user).append(":").append(password);
  const std::string encoded = base64Encode(joined.data(), joined.size());
  // ": Basic ", CR LF and the terminating NUL take 11 bytes.
  if (header_name.size() + encoded.size() + 11 > capacity) {
    line.clear();
    return -1;
  }
  line.clear();
  line.append(header_name).append(": Basic ").append(encoded).append("\r\n");
  // The 11-byte check above means that with the name "Authorization", 58 bytes of "user:password"
  // encode to 80 characters; 13 + 80 + 11 = 104 exceeds 100, so the result is -1.
  return static_cast<int>(line.size());
}

int httpOpen(std::uint32_t address_be, int port, std::string_view user, std::string_view password,
             std::string_view path, int timeout_s, SocketWatch* watch) {
  // A port typed beyond 16 bits must fail, not wrap round onto another port of the server.
  if (port < 1 || port > 65535) {
    platform::traceErr("bad port");
    errno = EINVAL;
    return -1;
  }
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) {
    // errno is saved because tracing may change it before the caller reads it.
    const int saved = errno;
    platform::traceErr("socket error");
    errno = saved;
    return -1;
  }
  if (!watchSocket(watch, fd)) {
    // The socket was never registered, so it is closed directly with no unwatch.
    close(fd);
    errno = ECANCELED;
    return -1;
  }

  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = address_be;
  if (sockConnect(fd, address, timeout_s) != 0) {
    const int saved = errno;
    platform::traceErr("connect error");
    // Unwatched before closing so the watch never holds a closed number.
    unwatchSocket(watch, fd);
    close(fd);
    errno = saved;
    return -1;
  }

  std::string authorization;
  if (!user.empty() || !password.empty()) {
    if (makeBasicAuth(user, password, "Authorization", kAuthLineCapacity, authorization) < 0) {
      closeWatched(fd, watch);
      return -1;
    }
  }

  std::string host;
  if (formatDotted(address_be, host, kHostTextCapacity) < 0) {
    closeWatched(fd, watch);
    return -1;
  }

  std::string request;
  request.reserve(path.size() + host.size() + authorization.size() + 64);
  request.append("GET ").append(path).append(" HTTP/1.1\r\n");
  request.append("Host: ").append(host).append("\r\n");
  request.append("Connection: Keep-Alive\r\n");
  // Without credentials authorization is empty, and this appends only the blank line that ends the
  // header block.
  request.append(authorization).append("\r\n");

  if (sockSendAll(fd, request.data(), request.size(), 0) < 0) {
    closeWatched(fd, watch);
    return -1;
  }
  return fd;
}

int readHeaderBlock(int fd, std::string& header, std::size_t capacity) {
  // After clamping, the size of header can be returned as int.
  capacity = limitCapacity(capacity);
  header.clear();
  // End-of-header detector: 1 after CR, 2 after CR LF, 3 after CR LF CR, 4 after CR LF CR LF.
  int state = 0;
  // The read stops at capacity even in the middle of a header, and the result is then the
  // capacity.
  while (header.size() < capacity && state != 4) {
    char byte = 0;
    const int received = sockRecvN(fd, &byte, 1, 0, kRequestTimeout_s);
    if (received <= 0) {
      if (received == 0) errno = 0;  // the peer closed: no system error to report
      return kQueryFailed;
    }
    header += byte;
    if (byte == '\r') {
      // Only the bytes CR LF CR LF in that order reach state 4; for example "\r\n\r\n" steps
      // through 1, 2, 3 and 4, and any other byte resets the state to 0.
      state = (state == 0 || state == 2) ? state + 1 : 0;
    } else if (byte == '\n') {
      state = (state == 1 || state == 3) ? state + 1 : 0;
    } else {
      state = 0;
    }
  }
  return static_cast<int>(header.size());
}

int httpStatusCode(std::string_view answer) {
  // "HTTP/" digit "." digit SP three digits
  if (answer.size() < 12 || answer.substr(0, 5) != "HTTP/" || answer[8] != ' ') return 0;
  // The version characters at positions 5 to 7 are not checked. The digits accumulate: "401" gives
  // 4, then 40, then 401.
  int code = 0;
  for (std::size_t i = 9; i < 12; ++i) {
    if (answer[i] < '0' || answer[i] > '9') return 0;
    code = code * 10 + (answer[i] - '0');
  }
  return code;
}

int httpQuery(std::string_view path, std::string_view host, int port, std::string_view user,
              std::string_view password, std::string* response, std::size_t capacity,
              SocketWatch* watch, QueryFailure* failure) {
  if (failure != nullptr) *failure = {};
  if (response == nullptr) return kQueryNoBuffer;
  capacity = limitCapacity(capacity);
  const int fd = openQuery(path, host, port, user, password, watch);
  if (fd < 0) return failAt(failure, kQueryStageConnect, errno);

  int result = readHeaderBlock(fd, *response, capacity);
  // errno is captured at once because the later receive, resize and close may overwrite it.
  int receive_errno = result < 0 ? errno : 0;
  // A capacity of 0 reads nothing, and the result is 0, which is not reported as a failure.
  if (result > 0) {
    const std::size_t header_length = static_cast<std::size_t>(result);
    if (const auto at = findBytes(*response, kContentLength)) {
      const long long announced =
          parseDecimal(std::string_view(*response).substr(*at + kContentLength.size()));
      // header_length never exceeds capacity, so the subtraction cannot wrap. With a capacity of
      // 1000 and a 200-byte header, a Content-Length of 900 exceeds 800 and the query fails.
      if (announced < 0 || static_cast<unsigned long long>(announced) > capacity - header_length) {
        result = kQueryTooLarge;
      } else {
        const auto body_length = static_cast<std::size_t>(announced);
        // The body is received straight into the string's storage, after the header.
        response->resize(header_length + body_length);
        const int received =
            sockRecvN(fd, response->data() + header_length, body_length, 0, kRequestTimeout_s);
        if (received <= 0) {
          receive_errno = received < 0 ? errno : 0;
          response->resize(header_length);
          result = kQueryFailed;
        } else {
          // Only the bytes actually received are kept.
          response->resize(header_length + static_cast<std::size_t>(received));
          result = static_cast<int>(response->size());
        }
      }
    }
  }
  // Every path that opened a socket reaches this point, so the socket is always unwatched and
  // closed.
  closeWatched(fd, watch);
  return result < 0 ? failAt(failure, kQueryStageReceive, receive_errno) : result;
}

int httpQueryAll(std::string_view path, std::string_view host, int port, std::string_view user,
                 std::string_view password, std::string* response, std::size_t capacity,
                 QueryFailure* failure) {
  if (failure != nullptr) *failure = {};
  if (response == nullptr) return kQueryNoBuffer;
  capacity = limitCapacity(capacity);
  const int fd = openQuery(path, host, port, user, password, nullptr);
  if (fd < 0) return failAt(failure, kQueryStageConnect, errno);

  response->resize(capacity);
  const int received = sockRecvN(fd, response->data(), capacity, 0, kRequestTimeout_s);
  // errno is read right after the receive, before sockClose can change it.
  const int receive_errno = errno;
  response->resize(received > 0 ? static_cast<std::size_t>(received) : 0);
  // No watch was given to openQuery, so a plain close is enough.
  sockClose(fd);
  // A receive that returns 0 yields an empty response and a result of 0, not a failure.
  return received < 0 ? failAt(failure, kQueryStageReceive, receive_errno) : received;
}

}  // namespace kv4r::stream
