// Why the last connect sequence of a live view failed: the view's last-error record. The sequence
// itself returns the results its contract gives and shows the user's messages; a host that must
// act on the cause (a recorder that words a hint, retries or gives up) reads this record instead
// of the message texts.
#pragma once

#include <string>

namespace kv4r::viewer {

enum ConnectCode : int {
  kConnectOk = 0,
  kConnectBadAddress = -21,    // the address text does not parse ("Bad URL format")
  kConnectUnreachable = -22,   // no connection to the server; `sys_errno` says why
  kConnectNoAnswer = -23,      // connected and asked, but no whole answer came in time
  kConnectLoginRefused = -24,  // the server answered the first query with 401
  kConnectNotAServer = -25,    // an answer without the system information ("CGI failed")
  kConnectNoCameras = -26,     // the server reports a camera count outside 1..6
};

// A short English name of a code ("server unreachable"); "ok" for kConnectOk. Any thread.
[[nodiscard]] const char* connectCodeName(ConnectCode code);

struct ConnectFailure {
  ConnectCode code = kConnectOk;
  int sys_errno = 0;    // of a failed connect or receive; 0 when none applies
  int http_status = 0;  // the status code of the answer that ended the sequence, if any
  std::string query;    // the request path of the query that failed; empty before any query
};

}  // namespace kv4r::viewer
