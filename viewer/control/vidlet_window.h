// The vidlet program's main window: the control in the middle, a menu and a toolbar that call its
// nine methods by DISPID (snapshots and recordings of the chosen camera, serial number, version,
// about box) and set its view properties (one-pane mode, sequencer, drawn cameras), and a status
// line with the connection state and the frame rate.
//
// Threads: window thread; the status observer counts on the session's threads.
#pragma once

#include <QMainWindow>
#include <array>
#include <atomic>
#include <chrono>

#include "platform/message_boxes.h"
#include "viewer/control/vidlet_ctrl.h"
#include "viewer/viewer_observer.h"

class QAction;
class QLabel;

namespace kv4r::viewer {

// The connection as the status line tells it.
enum class LinkStatus : int { kNotConnected, kConnecting, kStreaming, kReconnecting, kRefused };

// Counts frames and follows link events for the status line. Session threads.
class StatusObserver : public ViewerObserver {
 public:
  std::atomic<LinkStatus> status{LinkStatus::kNotConnected};
  std::atomic<long long> frames{0};
  std::array<std::atomic<long long>, kPaneCount> pane_frames{};

  void frameDelivered(int camera_index) override;
  void linkEvent(int kind, int code) override;
};

// "streaming, 29.8 fps" and the like.
[[nodiscard]] std::string statusText(LinkStatus status, double frames_per_second);

class VidletWindow : public QMainWindow {
 public:
  // `control` becomes the central widget (the window owns it); `boxes` shows the methods' answers.
  VidletWindow(CVidletCtrl* control, platform::MessageBoxes& boxes);
  // Stops the session before the observer it reports to goes.
  ~VidletWindow() override;

  // Connects to `url` in any form strIpAddr takes. False when the control refused it.
  bool connectTo(const std::string& url);

  [[nodiscard]] StatusObserver& observer() { return observer_; }
  [[nodiscard]] CVidletCtrl& control() { return *control_; }
  [[nodiscard]] QString statusLine() const;
  // Brings the actions' states and the status line up to date (also done four times a second).
  void refresh();

 private:
  void buildActions();
  platform::Variant call(int dispid, std::vector<platform::Variant> args);
  void putBool(const char* name, bool value);
  void askAddress();
  void saveSnapshot(int dispid, const char* title, const char* filter);
  void copyPicture(int dispid);
  void toggleRecording(int dispid, bool avi, bool on);

  CVidletCtrl* control_;
  platform::MessageBoxes& boxes_;
  StatusObserver observer_;
  int camera_ = 1;  // the camera that snapshots and recordings are of
  QAction* record_clip_ = nullptr;
  QAction* record_avi_ = nullptr;
  QAction* single_ = nullptr;
  QAction* sequencer_ = nullptr;
  std::array<QAction*, kPaneCount> draw_{};
  QLabel* status_ = nullptr;
  long long last_frames_ = 0;
  std::chrono::steady_clock::time_point rate_since_ = std::chrono::steady_clock::now();
  double fps_ = 0;
};

}  // namespace kv4r::viewer
