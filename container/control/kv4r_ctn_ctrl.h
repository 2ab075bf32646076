// CKv4r_ctnCtrl: the container control as a Qt widget. It hosts one live-view control, created
// through the control registry by class id and reached only by DISPID, gives it the connection
// settings and the recording mark, keeps the per-server configuration, and offers eleven methods:
// recordings and snapshot of camera 1, zoom and the two picture sizes, the storage folder, the file
// list with the player, and the about box.
//
// Threads: the widget's thread. The automatic stop fires on the timer's thread and is handed to
// this thread before it touches anything.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "container/container_config.h"
#include "container/recording_control.h"
#include "platform/control_registry.h"
#include "platform/dispatch.h"
#include "platform/message_boxes.h"
#include "platform/multimedia_timer.h"
#include "platform/object_safety.h"
#include "platform/property_bag.h"
#include "platform/settings_store.h"

namespace kv4r::container {

inline constexpr const char* kCtnClassId = "{C4E85B27-1A39-4F6D-B802-5C7D9E1F3A78}";
inline constexpr const char* kCtnProgId = "KV4RCTN.Kv4rctnCtrl.1";
inline constexpr const char* kCtnClassName = "Kv4r_ctn Control";
inline constexpr const char* kCtnTypeLibId = "{9A61C3F2-7D08-4E5B-8C21-3F4B6D7E8A92}";
inline constexpr const char* kCtnDispatchId = "{2D84E6B1-C37A-4F19-A5D2-7E8F9A0B1C34}";
inline constexpr const char* kCtnEventsId = "{7F3C2A19-8B64-4D27-9E15-4A6B8C0D2E56}";
inline constexpr const char* kCtnPropPageId = "{63B9D1E8-2F47-4C05-8A16-9D0E2F4B6C81}";
inline constexpr int kHostedControlId = 201;

// The methods by DISPID.
enum CtnDispid : int {
  kDispidAviRecStart = 1,
  kDispidAviRecStop = 2,
  kDispidRunPlayer = 3,
  kDispidZoom = 4,
  kDispidSnap = 5,
  kDispidSetPath = 6,
  kDispidVrxRecStart = 7,
  kDispidVrxRecStop = 8,
  kDispidNormalSize = 9,
  kDispidLargeSize = 10,
};

using platform::HResult;
using platform::kE_FAIL;
using platform::kE_NOINTERFACE;
using platform::kS_OK;

class CKv4r_ctnCtrl : public QWidget, public platform::Dispatch {
 public:
  explicit CKv4r_ctnCtrl(QWidget* parent = nullptr);
  ~CKv4r_ctnCtrl() override;

  // --- Dispatch interface: eleven methods, no properties ---
  [[nodiscard]] int getIdsOfNames(std::string_view name) const override;
  [[nodiscard]] platform::DispatchResult getProperty(int dispid) override;
  [[nodiscard]] platform::DispatchResult putProperty(int dispid,
                                                     const platform::Variant& value) override;
  [[nodiscard]] platform::DispatchResult invoke(int dispid,
                                                std::vector<platform::Variant>& args) override;

  // --- Persistent properties (page parameters or a stored property set), before creation ---
  void loadProperties(const platform::PropertyBag& bag);
  [[nodiscard]] platform::PropertyBag saveProperties() const;

  // --- Host environment, before createControlWindow ---
  void setSettings(platform::SettingsStore settings) { settings_ = std::move(settings); }
  void setPageUrl(std::optional<std::string> url) { page_url_ = std::move(url); }
  void setMessageBoxes(platform::MessageBoxes* boxes);
  // Replaces the dialogs, the free-space query, the clock and the time-out (tests, scripts).
  RecordingEnv& recordingEnv() { return env_; }
  // The file list's launcher (tests): player folder, storage folder, file name.
  std::function<int(const std::string&, const std::string&, const std::string&)> launch;
  // What RunPlayer shows; replaced by tests. Receives the storage and the player folder.
  std::function<void(const std::string&, const std::string&)> run_file_list;

  // Window creation: the page's server, the hosted control with its settings, the configuration.
  // False when the hosted control cannot be created (it is not registered).
  bool createControlWindow();

  [[nodiscard]] platform::Dispatch* hosted() const { return hosted_.get(); }
  [[nodiscard]] QWidget* hostedWidget() const { return hosted_widget_; }
  [[nodiscard]] const ContainerConfig& config() const { return config_; }
  [[nodiscard]] const RecordingState& recording() const { return recording_; }
  [[nodiscard]] std::string ipAddr() const { return ip_addr_; }
  [[nodiscard]] int httpPort() const { return http_port_; }

  // --- Safe-for-scripting answers ---
  HResult getInterfaceSafetyOptions(std::string_view iid, std::uint32_t* supported,
                                    std::uint32_t* enabled) const;
  HResult setInterfaceSafetyOptions(std::string_view iid, std::uint32_t option_mask,
                                    std::uint32_t enabled_options) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void takePageServer();
  bool setHosted(const char* name, const platform::Variant& value);
  [[nodiscard]] std::string hostedAddress() const;
  void zoom();
  void fixedSize(int width, int height);
  void showAbout();
  platform::MessageBoxes& boxes() { return *boxes_; }

  // Persistent properties.
  std::string ip_addr_;
  int http_port_ = 80;
  std::string user_id_;
  std::string user_pwd_;

  platform::SettingsStore settings_;
  std::optional<std::string> page_url_;
  std::unique_ptr<platform::MessageBoxes> own_boxes_;
  platform::MessageBoxes* boxes_ = nullptr;
  std::unique_ptr<platform::Dispatch> hosted_;
  QWidget* hosted_widget_ = nullptr;
  bool zoom_ = true;
  ContainerConfig config_;
  platform::MultimediaTimer timer_;
  RecordingEnv env_;
  HostedRecorder recorder_;
  RecordingState recording_;
};

// Registers the container's class (class id, ProgID, a factory making a parentless control).
[[nodiscard]] int registerContainerControl(platform::ControlRegistry& registry);

}  // namespace kv4r::container
