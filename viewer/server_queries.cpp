// The three server queries of the connect sequence.
#include <cstdint>
#include <string>
#include <string_view>

#include "stream/http_request.h"
#include "stream/text_format.h"
#include "viewer/server_answers.h"
#include "viewer/viewer_window.h"

namespace kv4r::viewer {
namespace {

// The "CGI failed" message echoes at most this many bytes of an answer that lacks "Model=";
// echoText stops sooner at the first zero byte.
constexpr std::size_t kCgiEchoBytes = 196;

// With no message boxes set, the text is dropped.
void show(ViewerWindow& window, const std::string& text) {
  if (window.boxes != nullptr) window.boxes->show(text);
}

// Notes in the view's last-error record why a query failed to bring an answer.
void noteQueryFailure(ViewerWindow& window, std::string_view path,
                      const stream::QueryFailure& failure) {
  // A failure at the connect stage counts as unreachable and one at any later stage as no answer;
  // the errno is kept and the HTTP status stays 0.
  window.connect_failure = {
      failure.stage == stream::kQueryStageConnect ? kConnectUnreachable : kConnectNoAnswer,
      failure.sys_errno, 0, std::string(path)};
}

// The answer as a C string of at most `limit` bytes (it ends at a zero byte).
std::string echoText(std::string_view answer, std::size_t limit) {
  // Example: a 300-byte answer with a zero byte at offset 50 gives 50 characters; with no zero
  // byte it gives the first 196.
  std::string_view text = answer.substr(0, std::min(limit, answer.size()));
  return std::string(text.substr(0, text.find('\0')));
}

}  // namespace

int querySystemInfo(ViewerWindow& window) {
  const std::string path = stream::formatText("/cgi-bin/kxsysget.cgi?KxModId=%d&KxCgiVer=0x%04x",
                                              window.server_number, kCgiVersion);
  std::string answer;
  stream::QueryFailure failure;
  // A zero result counts as failure here, while the two other queries fail only on a negative
  // result.
  if (stream::httpQuery(path, window.host, window.port, window.user, window.password, &answer,
                        kQueryBytes, nullptr, &failure) <= 0) {
    noteQueryFailure(window, path, failure);
    return -1;
  }
  // Without "Model=" the answer is no system information: the window's record stays as it was.
  if (readSystemInfo(answer, &window.info) != 1) {
    // Status 401 means the server refused the credentials; any other status, or none, marks the
    // host as not this kind of server.
    const int status = stream::httpStatusCode(answer);
    window.connect_failure = {status == 401 ? kConnectLoginRefused : kConnectNotAServer, 0, status,
                              path};
    show(window, stream::formatText(
                     "CGI failed \n\n/cgi-bin/kxsysget.cgi?ServerId=%d&KxCgiVer=0x0001 \n\n%s",
                     window.server_number, echoText(answer, kCgiEchoBytes).c_str()));
    return -1;
  }
  const ServerInfo& info = window.info;
  // Only counts 1..6 pass; any other count keeps the values just read in window.info but fails
  // with kConnectNoCameras and the answer's HTTP status.
  if (info.camera_count >= 1 && info.camera_count <= 6) return 0;
  show(window,
       stream::formatText(
           "Max Camera Number is %d.\n\nIt means that 'Video Relay' is not initialize.\n\nPlease "
           "check 'RX Module Registration' of this system \n\n and login information of remote "
           "system.",
           info.camera_count));
  window.connect_failure = {kConnectNoCameras, 0, stream::httpStatusCode(answer), path};
  return -1;
}

int queryUserRights(ViewerWindow& window) {
  constexpr const char* kPath = "/asp-get/kxusrget.asp";
  std::string answer;
  stream::QueryFailure failure;
  // Only a negative result fails; a zero result still goes on to readUserRights, whose own result
  // is not checked.
  if (stream::httpQueryAll(kPath, window.host, window.port, window.user, window.password, &answer,
                           kQueryBytes, &failure) < 0) {
    noteQueryFailure(window, kPath, failure);
    return -1;
  }
  readUserRights(answer, window.server_number, &window.rights);
  for (CameraPane& pane : window.panes) {
    // Bit `index` of the view mask; e.g. mask 5 allows panes 0 and 2 (cameras 1 and 3). The flag
    // is atomic because wantedCameraMask reads it on stream threads.
    pane.allowed.store((window.rights[kViewRights] & (1 << pane.index)) != 0);
  }
  return 0;
}

int queryCameraNames(ViewerWindow& window) {
  // Only the first kPaneCount cameras are asked for: a camera count of 6 makes four requests,
  // PortId 0..3.
  const int count = std::min(window.info.camera_count, kPaneCount);
  for (int i = 0; i < count; ++i) {
    const std::string path =
        stream::formatText("/asp-get/kxcamget.asp?KxModId=%d&PortId=%d", window.server_number, i);
    std::string answer;
    stream::QueryFailure failure;
    if (stream::httpQueryAll(path, window.host, window.port, window.user, window.password, &answer,
                             kQueryBytes, &failure) < 0) {
      noteQueryFailure(window, path, failure);
      return -1;
    }
    CameraPane& pane = window.panes[i];
    std::string name;
    const CameraNameRead read = readCameraName(answer, &name);
    // An unterminated answer changes nothing, and a pane that already has a name keeps it even
    // though its page was fetched.
    if (read == CameraNameRead::kUnterminated || !pane.name.empty()) continue;
    // Otherwise the page's name, or "Cam" with the one-based number for a page without one, e.g. i
    // = 2 gives "Cam 3".
    pane.name = read == CameraNameRead::kName ? name : stream::formatText("Cam %d", i + 1);
  }
  return 0;
}

int runServerQueries(ViewerWindow& window) {
  // Cleared first so that a run that succeeds leaves no earlier reason behind; the order of the
  // queries matters because queryCameraNames reads the camera count that querySystemInfo stores.
  window.connect_failure = {};
  if (querySystemInfo(window) != 0) return -1;
  if (queryUserRights(window) != 0) return -1;
  if (queryCameraNames(window) != 0) return -1;
  return 0;
}

}  // namespace kv4r::viewer
