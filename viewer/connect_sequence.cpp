// The connect sequences, the connection stop and the stream start and stop.
#include <arpa/inet.h>

#include <algorithm>
#include <string>

#include "platform/trace.h"
#include "stream/server_address.h"
#include "stream/text_format.h"
#include "viewer/viewer_window.h"

namespace kv4r::viewer {
namespace {

void show(ViewerWindow& window, const std::string& text) {
  // A window without message boxes drops the text.
  if (window.boxes != nullptr) window.boxes->show(text);
}

void requestLayout(ViewerWindow& window) {
  if (window.request_layout) window.request_layout();
}

int cameraCount(const ViewerWindow& window) {
  // A negative count leaves no pane enabled, and one above kPaneCount is held to the panes the
  // window has.
  return std::clamp(window.info.camera_count, 0, kPaneCount);
}

}  // namespace

ViewerWindow::~ViewerWindow() {
  // stopStream checks the receive pool and the session before tearing them down, so destroying an
  // unconnected window also goes through it.
  stopStream(*this);
}

// Opens pools for active_count cameras, then creates a session with this window as its context and
// the three callbacks. A host text that inet_aton rejects creates no session and returns 0.
int startStream(ViewerWindow& window) {
  if (stream::openFramePools(window.pools, window.active_count) != 1) return 0;
  in_addr address{};
  // Read as the queries read it (inet_aton), so that every host text they reached gets a stream.
  if (inet_aton(window.host.c_str(), &address) != 0) {
    {
      // Cleared under stop_mutex so that the flag left by the last stopStream does not hold for
      // the new session.
      std::lock_guard lock(window.stop_mutex);
      window.stopping = false;
    }
    window.session = stream::RSPCreate(window.server_number, address.s_addr, window.port,
                                       window.user, window.password, window.info.model,
                                       window.pause_time, stream::kViewerDescriptorCount, &window,
                                       &viewerGetBuffer, &viewerDeliverFrame, &viewerLinkEvent);
  }
  if (window.session == nullptr) {
    platform::traceOut("RSPCreate error\n");
    return 0;
  }
  platform::traceOut("RSP Created\n");
  return 1;
}

// Sets stopping and wakes stop_cv waiters before the receive pool ends and the session is
// destroyed. The pools are freed last and active_mask is cleared.
void stopStream(ViewerWindow& window) {
  {
    std::lock_guard lock(window.stop_mutex);
    window.stopping = true;
  }
  window.stop_cv.notify_all();
  if (window.pools.receive != nullptr) (void)stream::terminateReceivePool(window.pools);
  if (window.session != nullptr) {
    stream::RSPDestroy(window.session);
    window.session = nullptr;
  }
  stream::freeFramePools(window.pools);
  window.active_mask.store(0);
}

// Returns 0 with no host. Returns -1 when the queries fail (host cleared, connected reset) or the
// stream does not start, and 1 when it runs. Panes past the server's camera count are disabled,
// and the enabled rest size the pools.
int connectAtCreation(ViewerWindow& window) {
  if (window.host.empty()) return 0;
  window.connected.store(1);
  if (runServerQueries(window) != 0) {
    show(window, stream::formatText("\"%s\" is not ready, \nor network is bad. \nPlease try again.",
                                    window.host.c_str()));
    window.host.clear();
    window.connected.store(0);
    return -1;
  }
  window.active_count = 0;
  for (CameraPane& pane : window.panes) {
    if (pane.index >= cameraCount(window)) {
      pane.enabled.store(false);
    } else if (pane.enabled.load()) {
      ++window.active_count;
    }
  }
  return startStream(window) == 1 ? 1 : -1;
}

// Beyond stopStream, it drops each pane's picture, marks the panes for relayout, zeroes the counts
// and asks the host for a layout.
void stopConnection(ViewerWindow& window) {
  stopStream(window);
  for (CameraPane& pane : window.panes) {
    pane.picture = nullptr;  // a block of the picture pool, which is gone
    pane.relayout_on_next_picture = true;
  }
  window.connected.store(0);
  window.active_count = 0;
  window.drawn_count = 0;
  requestLayout(window);
}

// While connected, the value is only stored, and an empty one disconnects; both return 0.
// Otherwise an empty value clears the address, while a non-empty one is parsed, copied into the
// window and connected, returning -1 on any failure and 1 when connected.
int setIpAddress(ViewerWindow& window, ControlConnection& control, std::string_view value,
                 bool start_stream) {
  if (window.connected.load() != 0) {
    control.ip_addr = std::string(value);
    if (value.empty()) {
      stopConnection(window);
      control.modified = true;
    }
    return 0;
  }
  if (value.empty()) {
    control.ip_addr.clear();
    control.modified = true;
    return 0;
  }

  std::string host;
  std::string user;
  std::string password;
  int port = stream::kDefaultHttpPort;
  if (stream::parseServerAddress(stream::cleanServerAddress(value), host, port, &user, &password) !=
      0) {
    control.ip_addr.clear();
    // Only this bad-address case sets connect_failure in this function.
    window.connect_failure = {kConnectBadAddress, 0, 0, {}};
    show(window, "Bad URL format");
    return -1;
  }
  control.ip_addr = host;
  control.http_port = port;
  // An address without a user or password keeps the control's stored ones.
  if (!user.empty()) control.user_id = user;
  if (!password.empty()) control.user_pwd = password;
  window.host = control.ip_addr;
  window.port = control.http_port;
  window.user = control.user_id;
  window.password = control.user_pwd;
  window.server_number = control.svr_id;

  window.connected.store(1);
  if (runServerQueries(window) != 0) {
    show(window, stream::formatText("Module %d of %s is not ready,\n\nor network is bad.",
                                    control.svr_id, control.ip_addr.c_str()));
    window.host.clear();
    window.connected.store(0);
    return -1;
  }
  window.active_count = 0;
  window.drawn_count = 0;
  for (CameraPane& pane : window.panes) {
    // As at creation: a camera this server lacks is not asked for, recorded or waited on.
    if (pane.index >= cameraCount(window)) {
      pane.enabled.store(false);
      continue;
    }
    if (pane.enabled.load()) ++window.active_count;
    if (pane.draw.load()) ++window.drawn_count;
  }
  // Without start_stream it returns 1 with the counts set, but with no stream, no layout request
  // and modified left unset.
  if (!start_stream) return 1;
  const int started = startStream(window);
  requestLayout(window);
  control.modified = true;
  return started == 1 ? 1 : -1;
}

void applyConnectionSettings(ViewerWindow& window, const ControlConnection& control) {
  // A running session's settings do not change under it. The host is not copied here.
  if (window.connected.load() != 0) return;
  window.port = control.http_port;
  window.user = control.user_id;
  window.password = control.user_pwd;
  window.server_number = control.svr_id;
}

int changePauseTime(ViewerWindow& window, ControlConnection& control, int pause_time) {
  // The server takes 0 to 490; a negative value would go out as it is.
  control.pause_time = std::clamp(pause_time, 0, stream::kMaxPauseTime);
  // A running session gets the value at once; the window keeps it for the next startStream.
  if (window.session != nullptr) {
    (void)stream::setPauseTime(window.session, control.pause_time, window.host);
  }
  window.pause_time = control.pause_time;
  control.modified = true;
  return control.pause_time;
}

void handleLoginRefused(ViewerWindow& window, ControlConnection& control) {
  if (window.connected.load() != 0) {
    control.ip_addr.clear();
    stopConnection(window);
  }
  show(window, "Login id & password is incorrect.");
}

}  // namespace kv4r::viewer
