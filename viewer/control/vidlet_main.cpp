// vidlet: hosts one live-view control in a window, the way a web page does: the control is
// created by its class id, takes a stored property set, page parameters or a server URL, and is
// shown with a menu, a toolbar and a status line (vidlet_window.h).
#include <CLI/CLI.hpp>
#include <QApplication>
#include <QFileDialog>
#include <QMainWindow>
#include <QMenuBar>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>

#include "platform/control_registry.h"
#include "platform/message_boxes.h"
#include "platform/property_bag.h"
#include "platform/qt/qt_message_boxes.h"
#include "platform/settings_store.h"
#include "platform/trace.h"
#include "viewer/control/close_on_signals.h"
#include "viewer/control/vidlet_ctrl.h"
#include "viewer/control/vidlet_window.h"
#include "viewer/live_decoding.h"

namespace {

// How long --screenshot waits for its pictures before it gives up.
constexpr int kScreenshotWait_s = 60;

// Whether every pane that is drawn and may be viewed has shown `frames` pictures.
bool panesHaveFrames(kv4r::viewer::CVidletCtrl& control, long long frames) {
  const kv4r::viewer::ViewerWindow& view = control.viewer();
  if (view.session == nullptr) return false;
  const int cameras = std::min(view.info.camera_count, kv4r::viewer::kPaneCount);
  int drawn = 0;
  for (int i = 0; i < cameras; ++i) {
    const kv4r::viewer::CameraPane& pane = view.panes[i];
    if (!pane.enabled.load() || !pane.draw.load() || !pane.allowed.load()) continue;
    ++drawn;
    if (control.paneWidget(i)->paints() == 0 ||
        control.decoding().panes[i].frames_decoded.load() < frames) {
      return false;
    }
  }
  return drawn > 0;
}

int run(int argc, char** argv) {
  CLI::App cli{
      "vidlet: shows the cameras of a network video server in one window, records them and saves "
      "snapshots.\nExample: vidlet http://user:password@192.168.0.9:8080"};
  std::string url;
  std::string screenshot;
  long long after_frames = 1;
  std::vector<std::string> params;
  std::string bag_file, save_bag_file, page_url, settings_file;
  std::string timing_log;
  bool quit = false, verbose = false;
  cli.add_option(
      "--param", params,
      "a control property as NAME=VALUE (repeatable), e.g. --param strIpAddr=192.168.0.9 "
      "--param iHttpPort=8080; strIpAddr is a bare host unless --page-url gives an "
      "http:// page, as in a browser, where it may be a whole http://user:pw@host:port/");
  cli.add_option("--bag", bag_file, "load the stored property set from FILE")
      ->check(CLI::ExistingFile);
  cli.add_option("--save-bag", save_bag_file,
                 "write the property set to FILE when the window closes");
  cli.add_option("--page-url", page_url, "the address of the page that hosts the control");
  cli.add_option("--settings", settings_file, "the settings file (registry.ini)");
  cli.add_option("URL", url, "the server: [http://][user:password@]host[:port]");
  cli.add_option("--screenshot", screenshot,
                 "save what the window shows to FILE.png once every drawn camera has shown "
                 "--after-frames pictures, then exit");
  cli.add_option("--after-frames", after_frames, "pictures per camera before --screenshot [1]")
      ->check(CLI::PositiveNumber);
  cli.add_flag("--quit", quit, "close the window right after it was created");
  cli.add_flag("--verbose", verbose, "print the trace lines");
  cli.add_option("--timing-log", timing_log,
                 "for benchmarks: append a line per picture swapped into a pane (\"swap CAMERA "
                 "STAMP NS\") and per picture painted (\"paint CAMERA NS\") to FILE, NS in "
                 "CLOCK_MONOTONIC nanoseconds");
  try {
    cli.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return cli.exit(e);
  }
  kv4r::platform::setTraceEnabled(verbose);
  if (!timing_log.empty() && !kv4r::viewer::openPictureTimingLog(timing_log)) {
    std::fprintf(stderr, "vidlet: cannot write %s\n", timing_log.c_str());
    return 1;
  }

  QApplication app(argc, argv);
  QApplication::setApplicationName("vidlet");

  kv4r::platform::ControlRegistry& registry = kv4r::platform::ControlRegistry::instance();
  if (kv4r::viewer::registerVidletControl(registry) != kv4r::platform::kRegistryOk) {
    std::fprintf(stderr, "vidlet: the control cannot be registered\n");
    return 1;
  }
  std::unique_ptr<kv4r::platform::Dispatch> created;
  const int rc = registry.create(kv4r::viewer::kVidletClassId, created);
  if (rc != kv4r::platform::kRegistryOk) {
    std::fprintf(stderr, "vidlet: %s\n",
                 kv4r::platform::registryCodeName(kv4r::platform::RegistryCode{rc}));
    return 1;
  }
  auto* control = dynamic_cast<kv4r::viewer::CVidletCtrl*>(created.get());
  if (control == nullptr) {
    std::fprintf(stderr, "vidlet: the registered class is not the live-view control\n");
    return 1;
  }
  // Headless runs write the messages to standard error instead of showing boxes.
  kv4r::platform::RecordingMessageBoxes recorded(true);
  const bool headless = quit || QGuiApplication::platformName() == "offscreen";
  kv4r::platform::QtMessageBoxes gui_boxes(nullptr);
  kv4r::platform::MessageBoxes& boxes =
      headless ? static_cast<kv4r::platform::MessageBoxes&>(recorded) : gui_boxes;
  kv4r::viewer::VidletWindow window(control, boxes);  // owns the control from here on
  (void)created.release();
  // Before the control connects: from then on a signal closes the window and saves --save-bag.
  if (!kv4r::viewer::closeOnStopSignals(&window)) {
    std::fprintf(stderr,
                 "vidlet: cannot watch for Ctrl-C and SIGTERM; they end the program without a "
                 "clean close\n");
  }
  if (headless) control->setMessageBoxes(&recorded);
  control->setSettings(kv4r::platform::SettingsStore::locate(
      settings_file.empty() ? std::nullopt : std::optional<std::filesystem::path>(settings_file)));
  if (!page_url.empty()) control->setPageUrl(page_url);

  if (!bag_file.empty()) {
    kv4r::platform::PropertyBag bag;
    if (kv4r::platform::PropertyBag::loadFile(bag_file, bag) != kv4r::platform::kBagOk) {
      std::fprintf(stderr, "vidlet: %s: cannot read the property set\n", bag_file.c_str());
      return 1;
    }
    control->loadProperties(bag);
  }
  for (const std::string& param : params) {
    const auto eq = param.find('=');
    if (eq == std::string::npos || eq == 0) {
      std::fprintf(stderr, "vidlet: --param %s: expected NAME=VALUE\n", param.c_str());
      return 2;
    }
    const std::string name = param.substr(0, eq);
    const int dispid = control->getIdsOfNames(name);
    if (dispid == kv4r::platform::kDispUnknownName || dispid > kv4r::viewer::kPropertyCount ||
        dispid < 1) {
      std::fprintf(stderr, "vidlet: --param %s: no such property\n", name.c_str());
      return 2;
    }
    const auto result =
        control->putProperty(dispid, kv4r::platform::Variant::fromString(param.substr(eq + 1)));
    if (!result.ok()) {
      std::fprintf(stderr, "vidlet: --param %s: %s\n", name.c_str(), result.message.c_str());
      return 2;
    }
  }

  window.resize(800, 640);
  if (!control->createControlWindow()) {
    std::fprintf(stderr, "vidlet: the control window cannot be created\n");
    return 1;
  }
  window.show();
  if (!url.empty() && !window.connectTo(url) && !screenshot.empty()) return 1;
  if (quit) QTimer::singleShot(0, &window, [&window] { window.close(); });
  int screenshot_status = 0;
  if (!screenshot.empty()) {
    auto* poll = new QTimer(&window);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(kScreenshotWait_s);
    QObject::connect(poll, &QTimer::timeout, &window, [&, deadline] {
      if (panesHaveFrames(*control, after_frames)) {
        window.refresh();
        if (!window.grab().save(QString::fromStdString(screenshot), "PNG")) {
          std::fprintf(stderr, "vidlet: cannot write %s\n", screenshot.c_str());
          screenshot_status = 1;
        }
        window.close();
      } else if (std::chrono::steady_clock::now() > deadline) {
        std::fprintf(stderr,
                     "vidlet: no screenshot: the cameras did not show %lld pictures in %d s\n",
                     after_frames, kScreenshotWait_s);
        screenshot_status = 1;
        window.close();
      }
    });
    poll->start(50);
  }
  const int status = app.exec() != 0 ? 1 : screenshot_status;
  if (!screenshot.empty()) {
    // What the screenshot run showed, for scripts and benchmarks.
    for (int i = 0; i < kv4r::viewer::kPaneCount; ++i) {
      const auto& pane = control->decoding().panes[i];
      std::printf("camera %d: %lld frames decoded, %lld painted, %lld dropped as damaged\n", i + 1,
                  pane.frames_decoded.load(), control->paneWidget(i)->picturesPainted(),
                  pane.frames_unusable.load());
    }
  }

  if (!save_bag_file.empty()) {
    const int saved = control->saveProperties().saveFile(save_bag_file);
    if (saved != kv4r::platform::kBagOk) {
      std::fprintf(stderr, "vidlet: %s: %s\n", save_bag_file.c_str(),
                   kv4r::platform::bagCodeName(kv4r::platform::BagCode{saved}));
      return 1;
    }
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  return run(argc, argv);
}
