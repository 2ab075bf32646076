// kv4r_ctn: hosts one container control in a window, the way a web page does, with a row of
// buttons for its eleven methods.
#include <CLI/CLI.hpp>

#include <QApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <chrono>
#include <cstdio>

#include "container/control/kv4r_ctn_ctrl.h"
#include "platform/property_bag.h"
#include "platform/trace.h"
#include "viewer/control/vidlet_ctrl.h"

namespace {

using kv4r::platform::Variant;
constexpr int kScreenshotWait_s = 60;

}  // namespace

int main(int argc, char** argv) {
  CLI::App cli{
      "kv4r_ctn: the live view of a network video server with simple recording, snapshot, "
      "folder, file-list and player commands.\nExample: kv4r_ctn --page-url "
      "http://user:password@192.168.0.9:8080/ --settings ~/.config/kv4r/registry.ini"};
  std::vector<std::string> params;
  std::vector<std::string> calls;
  std::string page_url, settings_file, screenshot;
  long long after_frames = 1;
  bool take_proposals = false, verbose = false;
  cli.add_option("--param", params,
                 "a persistent property as NAME=VALUE (strIpAddr, iHttpPort, strUserID, "
                 "strUserPWD; repeatable)");
  cli.add_option("--page-url", page_url,
                 "the address of the hosting page; an http:// page names the server");
  cli.add_option("--settings", settings_file,
                 "the settings file (registry.ini) that names the configuration folder");
  cli.add_option("--call", calls, "call a method once the window is up (repeatable, in order)");
  cli.add_flag("--take-proposals", take_proposals,
               "recording starts take their proposed file names without a dialog");
  cli.add_option("--screenshot", screenshot,
                 "save the window to FILE.png once camera 1 has shown --after-frames pictures, "
                 "then exit");
  cli.add_option("--after-frames", after_frames, "pictures before --screenshot [1]")
      ->check(CLI::PositiveNumber);
  cli.add_flag("--verbose", verbose, "print the trace lines");
  CLI11_PARSE(cli, argc, argv);
  kv4r::platform::setTraceEnabled(verbose);

  QApplication app(argc, argv);
  QApplication::setApplicationName("kv4r_ctn");
  auto& registry = kv4r::platform::ControlRegistry::instance();
  if (kv4r::viewer::registerVidletControl(registry) != kv4r::platform::kRegistryOk ||
      kv4r::container::registerContainerControl(registry) != kv4r::platform::kRegistryOk) {
    std::fprintf(stderr, "kv4r_ctn: the controls cannot be registered\n");
    return 1;
  }
  std::unique_ptr<kv4r::platform::Dispatch> created;
  if (registry.create(kv4r::container::kCtnClassId, created) != kv4r::platform::kRegistryOk) {
    std::fprintf(stderr, "kv4r_ctn: the container cannot be created\n");
    return 1;
  }
  auto* control = dynamic_cast<kv4r::container::CKv4r_ctnCtrl*>(created.get());

  kv4r::platform::PropertyBag bag;
  for (const std::string& param : params) {
    const auto eq = param.find('=');
    if (eq == std::string::npos || eq == 0) {
      std::fprintf(stderr, "kv4r_ctn: --param %s: expected NAME=VALUE\n", param.c_str());
      return 2;
    }
    bag.write(param.substr(0, eq), Variant::fromString(param.substr(eq + 1)));
  }
  control->loadProperties(bag);
  control->setSettings(kv4r::platform::SettingsStore::locate(
      settings_file.empty() ? std::nullopt : std::optional<std::filesystem::path>(settings_file)));
  if (!page_url.empty()) control->setPageUrl(page_url);
  if (take_proposals) {
    control->recordingEnv().ask_path = [](bool, const std::string& proposal) {
      return std::optional<std::string>(proposal);
    };
  }

  QWidget window;
  window.setWindowTitle("kv4r_ctn");
  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(4, 4, 4, 4);
  control->setParent(&window);
  (void)created.release();  // the window owns the control
  layout->addWidget(control, 1);
  auto* buttons = new QHBoxLayout;
  for (const char* method :
       {"AviRecStart", "AviRecStop", "VrxRecStart", "VrxRecStop", "Snap", "SetPath", "RunPlayer",
        "Zoom", "NormalSize", "LargeSize", "AboutBox"}) {
    auto* button = new QPushButton(method, &window);
    QObject::connect(button, &QPushButton::clicked, control, [control, method] {
      std::vector<Variant> args;
      const auto result = control->invoke(control->getIdsOfNames(method), args);
      if (!result.ok()) std::fprintf(stderr, "kv4r_ctn: %s: %s\n", method, result.message.c_str());
    });
    buttons->addWidget(button);
  }
  layout->addLayout(buttons);
  window.resize(800, 600);
  window.show();
  if (!control->createControlWindow()) {
    std::fprintf(stderr, "kv4r_ctn: the live-view control cannot be created\n");
    return 1;
  }
  for (const std::string& method : calls) {
    const int dispid = control->getIdsOfNames(method);
    if (dispid == kv4r::platform::kDispUnknownName) {
      std::fprintf(stderr, "kv4r_ctn: --call %s: no such method\n", method.c_str());
      return 2;
    }
    std::vector<Variant> args;
    const auto result = control->invoke(dispid, args);
    if (!result.ok())
      std::fprintf(stderr, "kv4r_ctn: %s: %s\n", method.c_str(), result.message.c_str());
  }

  int status = 0;
  if (!screenshot.empty()) {
    auto* live = dynamic_cast<kv4r::viewer::CVidletCtrl*>(control->hosted());
    auto* poll = new QTimer(&window);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(kScreenshotWait_s);
    QObject::connect(poll, &QTimer::timeout, &window, [&, live, deadline] {
      if (live != nullptr && live->paneWidget(0) != nullptr &&
          live->paneWidget(0)->picturesPainted() >= after_frames) {
        if (!window.grab().save(QString::fromStdString(screenshot), "PNG")) status = 1;
        window.close();
      } else if (std::chrono::steady_clock::now() > deadline) {
        std::fprintf(stderr, "kv4r_ctn: no screenshot: camera 1 showed no pictures\n");
        status = 1;
        window.close();
      }
    });
    poll->start(50);
  }
  const int exec_status = QApplication::exec();
  return exec_status != 0 ? exec_status : status;
}
