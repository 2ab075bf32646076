/*
 * Exposes eleven script methods by DISPID and carries them out on a hosted live-view control. That
 * control is created through the control registry and driven only by property name and DISPID. The
 * constructor wires the recording environment and recorder callbacks to Qt dialogs, the clock and
 * the hosted control. invoke passes recording calls to recordStart and recordStop together with
 * the shared recording_, config_, env_ and recorder_. loadProperties, setSettings and setPageUrl
 * must come before createControlWindow, which settles the server address, configures the hosted
 * control and then loads the per-server configuration.
 */
#include "container/control/kv4r_ctn_ctrl.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <ctime>

#include "container/control/file_list_dialog.h"
#include "container/control/select_folder_dialog.h"
#include "container/file_list.h"
#include "platform/qt/qt_message_boxes.h"
#include "stream/server_address.h"
#include "viewer/control/vidlet_ctrl.h"

namespace kv4r::container {
namespace {

using platform::DispatchResult;
using platform::Variant;

struct MethodName {
  int dispid;
  const char* name;
};
// One table serves both name lookup and the property answers, so a method added here is known to
// both.
constexpr MethodName kMethods[] = {
    {kDispidAviRecStart, "AviRecStart"},
    {kDispidAviRecStop, "AviRecStop"},
    {kDispidRunPlayer, "RunPlayer"},
    {kDispidZoom, "Zoom"},
    {kDispidSnap, "Snap"},
    {kDispidSetPath, "SetPath"},
    {kDispidVrxRecStart, "VrxRecStart"},
    {kDispidVrxRecStop, "VrxRecStop"},
    {kDispidNormalSize, "NormalSize"},
    {kDispidLargeSize, "LargeSize"},
    {platform::kDispidAboutBox, "AboutBox"},
};

bool hasInterface(std::string_view iid) {
  return platform::controlHasInterface(iid, kCtnDispatchId);
}

}  // namespace

// Wires the control's own message boxes, which setMessageBoxes may later replace.
CKv4r_ctnCtrl::CKv4r_ctnCtrl(QWidget* parent) : QWidget(parent) {
  own_boxes_ = std::make_unique<platform::QtMessageBoxes>(this);
  boxes_ = own_boxes_.get();
  env_.boxes = boxes_;
  env_.timer = &timer_;
  // Wall-clock seconds.
  env_.now_s = [] { return static_cast<std::int64_t>(std::time(nullptr)); };
  env_.free_bytes = &volumeFreeBytes;
  // A save dialog that opens at the proposed path and adds the .avi or .vrx suffix when the name
  // has none. Cancel, or no chosen file, gives nothing.
  env_.ask_path = [](bool avi, const std::string& proposal) -> std::optional<std::string> {
    QFileDialog dialog(nullptr, {}, QString::fromStdString(proposal),
                       avi ? "AVI Files (*.avi)" : "VRX Files (*.vrx)");
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(avi ? "avi" : "vrx");
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().front().toStdString();
  };
  env_.pick_folder = [this](const std::string& folder) -> std::optional<std::string> {
    CSelectFolderDialog picker(true, folder, "*.vrx", boxes(), this);
    if (picker.exec() != QDialog::Accepted) return std::nullopt;
    return picker.selectedPath();
  };
  // Queues the work onto this widget's thread, so work posted from the timer's thread runs here.
  env_.to_window = [this](std::function<void()> work) {
    QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
  };
  // Arguments are the short 1 and the path. Without a hosted control, or when the call fails, the
  // result is -1.
  recorder_.rec_movie = [this](bool avi, const std::string& path) {
    std::vector<Variant> args = {Variant::fromI2(1), Variant::fromString(path)};
    const DispatchResult r =
        hosted_
            ? hosted_->invoke(avi ? viewer::kDispidRecMovieAvi : viewer::kDispidRecMovieVrx, args)
            : DispatchResult::failure(platform::kDispMemberNotFound);
    return r.ok() ? r.value.i4Value() : -1;
  };
  // The snapshot's result is not looked at.
  recorder_.save_jpg = [this](const std::string& path) {
    std::vector<Variant> args = {Variant::fromI2(1), Variant::fromString(path)};
    if (hosted_) (void)hosted_->invoke(viewer::kDispidSaveJpg, args);
  };
  launch = &launchPlayer;
  // Copies the current launch into each dialog it opens, so a launcher replaced later still
  // reaches the next RunPlayer.
  run_file_list = [this](const std::string& folder, const std::string& player_dir) {
    CFileListDlg list(folder, player_dir);
    list.setLauncher(launch);
    list.exec();
  };
}

CKv4r_ctnCtrl::~CKv4r_ctnCtrl() {
  // The window goes: running recordings stop (with their free-space test), and no time-out may
  // reach the control afterwards.
  if (recording_.avi_rec) (void)recordStop(recording_, config_, env_, recorder_, true);
  if (recording_.vrx_rec) (void)recordStop(recording_, config_, env_, recorder_, false);
  disarmAll(recording_, env_);
}

void CKv4r_ctnCtrl::setMessageBoxes(platform::MessageBoxes* boxes) {
  // Null restores the control's own boxes.
  boxes_ = boxes != nullptr ? boxes : own_boxes_.get();
  env_.boxes = boxes_;
}

// --- Dispatch ---

int CKv4r_ctnCtrl::getIdsOfNames(std::string_view name) const {
  for (const MethodName& m : kMethods) {
    if (platform::memberNamesEqual(name, m.name)) return m.dispid;
  }
  return platform::kDispUnknownName;
}

// Every known DISPID is a method, so these answer "not a property". Any other DISPID is unknown.
DispatchResult CKv4r_ctnCtrl::getProperty(int dispid) {
  for (const MethodName& m : kMethods) {
    if (m.dispid == dispid) return DispatchResult::failure(platform::kDispNotAProperty);
  }
  return DispatchResult::failure(platform::kDispMemberNotFound);
}

DispatchResult CKv4r_ctnCtrl::putProperty(int dispid, const Variant&) {
  return getProperty(dispid);
}

DispatchResult CKv4r_ctnCtrl::invoke(int dispid, std::vector<Variant>& args) {
  // Only AboutBox accepts arguments, and it ignores them.
  if (!args.empty() && dispid != platform::kDispidAboutBox) {
    return DispatchResult::failure(platform::kDispBadParamCount);
  }
  // A configuration file that fails ends the method, reported to the caller.
  auto outcome = [](int code) {
    // A negative code becomes an exception carrying the code's name. Anything else succeeds with
    // the I4 value 0.
    return code < 0
               ? DispatchResult::failure(platform::kDispException, configCodeName(ConfigCode{code}))
               : DispatchResult::success(Variant::fromI4(0));
  };
  switch (dispid) {
    case kDispidAviRecStart:
      return outcome(recordStart(recording_, config_, env_, recorder_, true));
    case kDispidVrxRecStart:
      return outcome(recordStart(recording_, config_, env_, recorder_, false));
    case kDispidAviRecStop:
      return outcome(recordStop(recording_, config_, env_, recorder_, true));
    case kDispidVrxRecStop:
      return outcome(recordStop(recording_, config_, env_, recorder_, false));
    case kDispidRunPlayer:
      // The configuration folder is also the player's folder.
      run_file_list(config_.record_path, config_.config_path);
      return outcome(0);
    case kDispidSnap:
      snap(config_, env_, recorder_);
      return DispatchResult::success();
    case kDispidSetPath: {
      const int saved = setPath(config_, env_);
      // Only a failed save is reported. Otherwise the call succeeds with no value, as Snap does.
      return saved < 0 ? outcome(saved) : DispatchResult::success();
    }
    case kDispidZoom:
      zoom();
      return DispatchResult::success();
    case kDispidNormalSize:
      // NormalSize uses 352x240 and LargeSize uses 704x480, both through fixedSize.
      fixedSize(352, 240);
      return DispatchResult::success();
    case kDispidLargeSize:
      fixedSize(704, 480);
      return DispatchResult::success();
    case platform::kDispidAboutBox:
      showAbout();
      return DispatchResult::success();
    default:
      return DispatchResult::failure(platform::kDispMemberNotFound);
  }
}

// --- Persistent properties ---

void CKv4r_ctnCtrl::loadProperties(const platform::PropertyBag& bag) {
  // Each property changes only when the bag holds it, so missing entries keep their defaults, such
  // as port 80.
  if (auto v = bag.readText("strIpAddr")) ip_addr_ = *v;
  if (auto v = bag.read("iHttpPort", platform::VarType::I4)) http_port_ = v->i4Value();
  if (auto v = bag.readText("strUserID")) user_id_ = *v;
  if (auto v = bag.readText("strUserPWD")) user_pwd_ = *v;
}

platform::PropertyBag CKv4r_ctnCtrl::saveProperties() const {
  platform::PropertyBag bag;
  bag.write("strIpAddr", Variant::fromString(ip_addr_));
  bag.write("iHttpPort", Variant::fromI4(http_port_));
  bag.write("strUserID", Variant::fromString(user_id_));
  bag.write("strUserPWD", Variant::fromString(user_pwd_));
  return bag;
}

// --- Creation ---

void CKv4r_ctnCtrl::takePageServer() {
  if (!page_url_) return;
  const std::optional<std::string> host_text = pageHost(*page_url_);
  if (!host_text || host_text->empty()) return;
  std::string host;
  std::string user;
  std::string password;
  int port = stream::kDefaultHttpPort;
  if (stream::parseServerAddress(*host_text, host, port, &user, &password) != 0) {
    // An address that fails to parse clears ip_addr_ even when the page parameter had set it.
    ip_addr_.clear();
    return;
  }
  if (!ip_addr_.empty()) return;  // the page's parameter wins
  ip_addr_ = host;
  http_port_ = port;
  // User and password are replaced only when the address carries them.
  if (!user.empty()) user_id_ = user;
  if (!password.empty()) user_pwd_ = password;
}

std::string CKv4r_ctnCtrl::hostedAddress() const {
  // The live view takes the port from the address text it is given (80 when the text names
  // none), after iHttpPort: a port of its own travels in the text, or it would be lost.
  if (ip_addr_.empty() || http_port_ == stream::kDefaultHttpPort ||
      ip_addr_.find(':') != std::string::npos) {
    return ip_addr_;
  }
  return ip_addr_ + ":" + std::to_string(http_port_);
}

bool CKv4r_ctnCtrl::setHosted(const char* name, const Variant& value) {
  // Looks up the DISPID by name on every call. A name the hosted control lacks ends as a failed
  // put, which returns false.
  const DispatchResult r = hosted_->putProperty(hosted_->getIdsOfNames(name), value);
  return r.ok();
}

bool CKv4r_ctnCtrl::createControlWindow() {
  // Runs first, so the address and credentials below already reflect the page.
  takePageServer();
  std::unique_ptr<platform::Dispatch> created;
  if (platform::ControlRegistry::instance().create(viewer::kVidletClassId, created) !=
      platform::kRegistryOk) {
    return false;
  }
  // The registry hands back a Dispatch. It must also be the live-view widget so it can be parented
  // and sized, and if it is not, created is destroyed on return.
  auto* widget = dynamic_cast<viewer::CVidletCtrl*>(created.get());
  if (widget == nullptr) return false;
  hosted_ = std::move(created);
  hosted_widget_ = widget;
  widget->setParent(this);
  // The control's own boxes are not shared: the hosted control gets null unless setMessageBoxes
  // replaced them.
  widget->setMessageBoxes(boxes_ == own_boxes_.get() ? nullptr : boxes_);
  widget->setSettings(settings_);
  widget->setGeometry(rect());
  widget->setProperty("kv4rControlId", kHostedControlId);
  // A failure here returns false, but hosted_ and hosted_widget_ stay set.
  if (!widget->createControlWindow()) return false;
  // In this order; the address connects at once.
  const std::pair<const char*, Variant> settings[] = {
      {"iBorderStyle", Variant::fromI4(2)},
      {"iBgColor", Variant::fromI4(4)},
      {"iHttpPort", Variant::fromI4(http_port_)},
      {"strUserID", Variant::fromString(user_id_)},
      {"strUserPWD", Variant::fromString(user_pwd_)},
      {"iSvrID", Variant::fromI4(0)},
      {"strIpAddr", Variant::fromString(hostedAddress())},
      {"bRec1", Variant::fromBool(true)},
      {"strRec1", Variant::fromString("REC")},
      {"iRec1FontColor", Variant::fromI4(0x0022BB)},
      {"iRec1BgColor", Variant::fromI4(-1)},
      {"strRec1FontType", Variant::fromString("Arial")},
      {"iRec1FontSize", Variant::fromI4(24)},
      {"iRec1posX", Variant::fromI4(15)},
      {"iRec1posY", Variant::fromI4(-26)},
  };
  // A rejected setting does not stop the others.
  for (const auto& [name, value] : settings) (void)setHosted(name, value);
  widget->show();

  std::vector<Variant> none;
  // The serial number comes from the hosted control. If that call fails, the configuration is
  // loaded with an empty serial.
  const DispatchResult serial = hosted_->invoke(viewer::kDispidGetMacAddr, none);
  const int loaded = loadConfiguration(settings_, serial.ok() ? serial.value.stringValue() : "",
                                       boxes(), &config_);
  // A missing configuration folder (result 0) was already shown by loadConfiguration. Either way,
  // the window counts as created.
  if (loaded < 0) boxes().show(configCodeName(ConfigCode{loaded}), platform::MessageIcon::Error);
  return true;
}

// --- View methods ---

void CKv4r_ctnCtrl::zoom() {
  (void)setHosted("bBestFit1", Variant::fromBool(!zoom_));
  (void)setHosted("bStretch1", Variant::fromBool(zoom_));
  // zoom_ starts true, so the first call turns best fit off and stretch on, and the next call
  // reverses both.
  zoom_ = !zoom_;
}

// Sets the target size, then forces stretch on and best fit off.
void CKv4r_ctnCtrl::fixedSize(int width, int height) {
  (void)setHosted("iTargetImgWidth", Variant::fromI4(width));
  (void)setHosted("iTargetImgHeight", Variant::fromI4(height));
  (void)setHosted("bBestFit1", Variant::fromBool(false));
  (void)setHosted("bStretch1", Variant::fromBool(true));
}

void CKv4r_ctnCtrl::showAbout() {
  QDialog about(this);
  about.setWindowTitle("About Kv4r_ctn Control");
  auto* layout = new QVBoxLayout(&about);
  layout->addWidget(new QLabel("Kv4r_ctn Control, Version 1.0", &about));
  layout->addWidget(new QLabel("Live view, recording and playback of network cameras", &about));
  // A second live view with its defaults and no server: it never connects.
  std::unique_ptr<platform::Dispatch> second;
  if (platform::ControlRegistry::instance().create(viewer::kVidletClassId, second) ==
      platform::kRegistryOk) {
    if (auto* widget = dynamic_cast<viewer::CVidletCtrl*>(second.get())) {
      widget->setParent(&about);
      widget->setFixedSize(18, 16);
      (void)widget->createControlWindow();
      layout->addWidget(widget);
      (void)second.release();  // the dialog owns it now
    }
  }
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &about);
  connect(buttons, &QDialogButtonBox::accepted, &about, &QDialog::accept);
  layout->addWidget(buttons);
  about.exec();
}

// --- Drawing and sizing ---

void CKv4r_ctnCtrl::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Shows only where the hosted widget does not cover the control, such as before creation.
  painter.fillRect(rect(), Qt::white);
  painter.setPen(Qt::black);
  painter.setBrush(Qt::white);
  painter.drawEllipse(rect().adjusted(0, 0, -1, -1));
}

void CKv4r_ctnCtrl::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Keeps the hosted view filling the whole control.
  if (hosted_widget_ != nullptr) hosted_widget_->setGeometry(0, 0, width(), height());
}

// --- Object safety ---

HResult CKv4r_ctnCtrl::getInterfaceSafetyOptions(std::string_view iid, std::uint32_t* supported,
                                                 std::uint32_t* enabled) const {
  // Both outputs are filled whatever the interface. Only the return value depends on iid.
  if (supported != nullptr) *supported = platform::kSafetyOptions;
  if (enabled != nullptr) *enabled = platform::kSafetyOptions;
  return hasInterface(iid) ? kS_OK : kE_NOINTERFACE;
}

HResult CKv4r_ctnCtrl::setInterfaceSafetyOptions(std::string_view iid, std::uint32_t option_mask,
                                                 std::uint32_t enabled_options) const {
  return platform::safetyOptionsAnswer(hasInterface(iid), option_mask, enabled_options);
}

int registerContainerControl(platform::ControlRegistry& registry) {
  // Each factory call makes a new control without a parent.
  return registry.registerClass(
      {kCtnClassId, kCtnProgId, kCtnClassName, [] { return std::make_unique<CKv4r_ctnCtrl>(); }});
}

}  // namespace kv4r::container
