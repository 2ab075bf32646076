/*
 * The control's window-thread side: it keeps every property value in a vector indexed by DISPID -
 * 1, answers the dispatch calls with type conversion, and turns property changes into effects on
 * the session core, the per-pane settings and the pane layout. Before createControlWindow a put
 * only stores the value; afterwards each put runs the property's change rule. Calls from other
 * threads (refused login, layout, sequencer step, repaint, JPEG key) reach the window thread as
 * queued Qt calls. JPEG key requests use numbered tickets under key_mutex_ with a condition
 * variable, and stopSession withdraws every waiting request.
 */
#include "viewer/control/vidlet_ctrl.h"

#include <QMetaObject>
#include <QResizeEvent>
#include <QThread>
#include <algorithm>

#include "platform/qt/qt_message_boxes.h"
#include "stream/fallback_host.h"
#include "stream/server_address.h"
#include "stream/stream_codes.h"
#include "viewer/control/about_box.h"
#include "viewer/control/key_dialog.h"
#include "viewer/decode_methods.h"
#include "viewer/pane_layout.h"

namespace kv4r::viewer {

using platform::DispatchResult;
using platform::Variant;
using platform::VarType;

// Fields are pane border, inset and layout allowance; for example 3 gives no pane border, inset 2
// (so a margin of 4) and allowance 4, while 1, 0, negatives and any other unlisted value give the
// default row.
BorderStyle borderStyleFor(int value) {
  switch (value) {
    case 2:
      return {true, 0, 2};
    case 3:
      return {false, 2, 4};
    case 4:
      return {false, 1, 2};
    default:
      return {true, 1, 4};
  }
}

// value() reads values_[dispid - 1], so the defaults pushed here land at the right index only in
// the order vidletProperties() yields them.
CVidletCtrl::CVidletCtrl(QWidget* parent)
    : QWidget(parent), viewer_(std::make_unique<ViewerWindow>()) {
  values_.reserve(kPropertyCount);
  for (const PropertyInfo& p : vidletProperties()) values_.push_back(p.default_value);
  // The control's own Qt boxes serve until setMessageBoxes substitutes others; the session core
  // gets the same pointer so its messages go to the same place.
  own_boxes_ = std::make_unique<platform::QtMessageBoxes>(this);
  boxes_ = own_boxes_.get();
  viewer_->boxes = boxes_;
  viewer_->request_layout = [this] { requestLayout(); };
  viewer_->post_login_refused = [this] { postLoginRefused(); };
  attachDecoding(*viewer_, *decoding_);
  // A request that comes back without an answer (cancelled by a stop) is reported to decoding as
  // withdrawn, not as an empty key.
  decoding_->key.request_key = [this](std::string* typed) {
    std::optional<std::string> answer = requestJpegKey();
    if (!answer) return KeyAnswer::kWithdrawn;
    *typed = std::move(*answer);
    return KeyAnswer::kTyped;
  };
  decoding_->answer_window_requests = [this] { answerKeyRequests(); };
  key_prompt_ = [this] { return KeyDialog::ask(this); };
  about_prompt_ = [this] {
    AboutBox box(this);
    box.exec();
  };
  // Posts from other threads go by slot name, so that nothing but Qt's own event touches the
  // hand-over.
  sequencer_ = std::make_unique<CameraSequencer>(*viewer_, [this] {
    // The slot is named as a string, so afterSequencerStep must stay declared as a slot or the
    // post silently finds nothing to call.
    QMetaObject::invokeMethod(this, "afterSequencerStep", Qt::QueuedConnection);
  });
}

// Each step forces the one-pane view without touching the stored Single property, so the view and
// the property can differ while the sequencer runs.
void CVidletCtrl::afterSequencerStep() {
  view_.single = true;
  relayout();
}

// The sequencer goes first so no more steps are posted; stopSession then ends the connection and
// releases key waiters. Resetting viewer_ here ends it while decoding_, attached to its panes,
// still exists.
CVidletCtrl::~CVidletCtrl() {
  sequencer_.reset();
  stopSession();
  viewer_.reset();
}

platform::MessageBoxes& CVidletCtrl::boxes() {
  return *boxes_;
}

void CVidletCtrl::setMessageBoxes(platform::MessageBoxes* boxes) {
  // Passing null falls back to own_boxes_, which lives as long as the control.
  boxes_ = boxes != nullptr ? boxes : own_boxes_.get();
  viewer_->boxes = boxes_;
}

// --- Property values ---

bool CVidletCtrl::boolOf(PropKind kind, int camera) const {
  // Camera 0 selects the window-wide property; propertyDispid maps kind and camera to the DISPID
  // used as index.
  return value(propertyDispid(kind, camera)).boolValue();
}
int CVidletCtrl::intOf(PropKind kind, int camera) const {
  return value(propertyDispid(kind, camera)).i4Value();
}
std::string CVidletCtrl::textOf(PropKind kind, int camera) const {
  return value(propertyDispid(kind, camera)).stringValue();
}
void CVidletCtrl::store(PropKind kind, int camera, const Variant& v) {
  // Writes the value only: no change rule runs and modified_ is untouched.
  values_[propertyDispid(kind, camera) - 1] = v;
}

// modified starts false so that connectionToProperties can tell whether the session call that used
// this copy changed anything.
ControlConnection CVidletCtrl::connectionFromProperties() const {
  ControlConnection c;
  c.ip_addr = textOf(PropKind::IpAddr);
  c.http_port = intOf(PropKind::HttpPort);
  c.user_id = textOf(PropKind::UserId);
  c.user_pwd = textOf(PropKind::UserPwd);
  c.svr_id = intOf(PropKind::SvrId);
  c.pause_time = intOf(PropKind::PauseTime);
  c.modified = false;
  return c;
}

// Writes back address, port, user, password and pause time, and marks the control modified only if
// the session flagged a change.
void CVidletCtrl::connectionToProperties(const ControlConnection& c) {
  store(PropKind::IpAddr, 0, Variant::fromString(c.ip_addr));
  store(PropKind::HttpPort, 0, Variant::fromI4(c.http_port));
  store(PropKind::UserId, 0, Variant::fromString(c.user_id));
  store(PropKind::UserPwd, 0, Variant::fromString(c.user_pwd));
  store(PropKind::PauseTime, 0, Variant::fromI4(c.pause_time));
  if (c.modified) modified_ = true;
}

// --- Dispatch ---

int CVidletCtrl::getIdsOfNames(std::string_view name) const {
  return vidletDispidOfName(name);
}

// A DISPID that names a method is reported as not a property; an unknown one as member not found.
DispatchResult CVidletCtrl::getProperty(int dispid) {
  if (findProperty(dispid) == nullptr) {
    return DispatchResult::failure(findMethod(dispid) ? platform::kDispNotAProperty
                                                      : platform::kDispMemberNotFound);
  }
  return DispatchResult::success(value(dispid));
}

// The value is converted to the property's declared type first; on failure the stored value stays
// as it was.
DispatchResult CVidletCtrl::putProperty(int dispid, const Variant& v) {
  const PropertyInfo* info = findProperty(dispid);
  if (info == nullptr) {
    return DispatchResult::failure(findMethod(dispid) ? platform::kDispNotAProperty
                                                      : platform::kDispMemberNotFound);
  }
  Variant converted;
  if (platform::convertVariant(v, info->type, converted) != platform::kVariantOk) {
    return DispatchResult::failure(
        platform::kDispTypeMismatch,
        "type mismatch: " + info->name + " takes " + platform::varTypeName(info->type));
  }
  values_[dispid - 1] = converted;
  if (!window_created_) {
    // Nothing to apply to yet; creation takes the stored values.
    modified_ = true;
  } else {
    applyRule(*info);
  }
  return DispatchResult::success();
}

// The argument count must match exactly, and arguments are converted in place so the callee sees
// the declared types; parameters declared Empty are passed through unchanged.
DispatchResult CVidletCtrl::invoke(int dispid, std::vector<Variant>& args) {
  const MethodInfo* method = findMethod(dispid);
  if (method == nullptr) {
    return DispatchResult::failure(findProperty(dispid) ? platform::kDispNotAMethod
                                                        : platform::kDispMemberNotFound);
  }
  if (args.size() != method->params.size()) {
    return DispatchResult::failure(
        platform::kDispBadParamCount,
        method->name + " takes " + std::to_string(method->params.size()) + " arguments");
  }
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (method->params[i] == VarType::Empty) continue;  // by-reference VARIANT
    Variant converted;
    if (platform::convertVariant(args[i], method->params[i], converted) != platform::kVariantOk) {
      return DispatchResult::failure(platform::kDispTypeMismatch,
                                     method->name + ": argument " + std::to_string(i + 1) +
                                         " is not " + platform::varTypeName(method->params[i]));
    }
    args[i] = converted;
  }
  // Snapshots, recording, serial number and version belong to the decoding layer.
  if (isDecodeMethod(dispid)) return invokeDecodeMethod(*viewer_, *decoding_, dispid, args);
  switch (dispid) {
    case platform::kDispidAboutBox:
      if (about_prompt_) about_prompt_();
      return DispatchResult::success();
    default:
      break;
  }
  // A DISPID known as a method but handled neither by decoding nor by the switch ends here.
  return DispatchResult::failure(platform::kDispMemberNotFound);
}

// --- Stored property set ---

void CVidletCtrl::loadProperties(const platform::PropertyBag& bag) {
  // Values are only stored: no rule runs and modified_ stays as it was. Every DISPID in
  // persistenceOrder must name a property, since the lookup is dereferenced unchecked.
  for (const int dispid : persistenceOrder()) {
    const PropertyInfo& info = *findProperty(dispid);
    const std::optional<Variant> stored = bag.read(info.name, info.type);
    values_[dispid - 1] = stored ? *stored : info.default_value;
  }
}

platform::PropertyBag CVidletCtrl::saveProperties() const {
  platform::PropertyBag bag;
  // Writes current values, so properties never loaded are saved with whatever they hold now,
  // defaults included.
  for (const int dispid : persistenceOrder()) bag.write(findProperty(dispid)->name, value(dispid));
  return bag;
}

// --- Window creation ---

bool CVidletCtrl::createControlWindow() {
  // A second call changes nothing and reports success.
  if (window_created_) return true;
  // 1. The window exists from here on (the widget itself).
  window_created_ = true;

  // 2. The session window object exists since construction; its panes come with it.

  // 3. The server address, with the fallback of a control that sits in a page.
  if (page_url_) {
    std::string fallback;
    // Only a result of 1 starts the fallback handling; any other result leaves the stored address
    // alone.
    if (stream::findServerHost(settings_, *page_url_, fallback) == 1) {
      const std::string current = textOf(PropKind::IpAddr);
      // The control's own address wins over the page fallback whenever it is non-empty.
      const bool own = !current.empty();
      std::string host, user, password;
      int port = stream::kDefaultHttpPort;
      if (stream::parseServerAddress(stream::cleanServerAddress(own ? current : fallback), host,
                                     port, &user, &password) != 0) {
        // An unparsable address is cleared; the message appears only when it was the control's own
        // value, not the fallback.
        store(PropKind::IpAddr, 0, Variant::fromString(""));
        if (own) boxes().show("Bad URL format");
      } else {
        store(PropKind::IpAddr, 0, Variant::fromString(host));
        store(PropKind::HttpPort, 0, Variant::fromI4(port));
        // User and password embedded in the address replace the stored ones only when present.
        if (!user.empty()) store(PropKind::UserId, 0, Variant::fromString(user));
        if (!password.empty()) store(PropKind::UserPwd, 0, Variant::fromString(password));
      }
    }
  }

  // 4. Connection settings.
  ViewerWindow& w = *viewer_;
  w.host = textOf(PropKind::IpAddr);
  w.port = intOf(PropKind::HttpPort);
  w.user = textOf(PropKind::UserId);
  w.password = textOf(PropKind::UserPwd);
  w.server_number = intOf(PropKind::SvrId);
  // Out-of-range pause times are clamped, e.g. -5 becomes 0.
  w.pause_time = std::clamp(intOf(PropKind::PauseTime), 0, stream::kMaxPauseTime);
  view_.target_width = intOf(PropKind::TargetImgWidth);
  view_.target_height = intOf(PropKind::TargetImgHeight);

  // 5. Pane settings (truth values are 0 or 1 already).
  for (int camera = 1; camera <= kPaneCount; ++camera) {
    // Enable and draw flags go to the session core; every property tied to this camera is then
    // copied into its pane settings.
    w.panes[camera - 1].enabled.store(boolOf(PropKind::EnableCam, camera));
    w.panes[camera - 1].draw.store(boolOf(PropKind::Draw, camera));
    for (const PropertyInfo& p : vidletProperties()) {
      if (p.camera == camera) copyPaneSetting(p.kind, camera);
    }
  }
  for (PropKind kind : {PropKind::RelativeOsd, PropKind::BorderTime, PropKind::BorderTxt,
                        PropKind::BorderFps, PropKind::BorderRec}) {
    // Camera 0 copies these window-wide display settings into all four panes.
    copyPaneSetting(kind, 0);
  }
  applyBands();

  // 6. One-pane mode.
  applySingle();

  // 7. Frame style and background for the panes' creation.
  view_.border = borderStyleFor(intOf(PropKind::BorderStyle));
  for (PaneSettings& pane : panes_) {
    pane.inset_px = view_.border.inset_px;
    // For example style 3 (inset 2) gives each pane a margin of 4 pixels.
    pane.margin_px = 2 * view_.border.inset_px;
    pane.window_border = view_.border.pane_border;
  }
  // viewer_widget_ does not exist yet, so this call only validates and stores the brush index; the
  // second call below paints the palette.
  applyBgColor();

  // 8. The session window at the control's place; its creation connects.
  position_x_ = std::max(0, x());
  position_y_ = std::max(0, y());
  // If either coordinate is negative both become 0, e.g. (-5, 40) ends as (0, 0), not (0, 40).
  if (x() < 0 || y() < 0) position_x_ = position_y_ = 0;
  viewer_widget_ = new QWidget(this);
  viewer_widget_->setGeometry(0, 0, width(), height());
  for (int i = 0; i < kPaneCount; ++i) {
    pane_widgets_[i] =
        new CameraPaneWidget(w.panes[i], decoding_->panes[i], panes_[i], viewer_widget_);
    // Panes start empty; the relayout below gives them their places.
    pane_widgets_[i]->setGeometry(0, 0, 0, 0);
  }
  applyBgColor();
  viewer_widget_->show();
  // Pictures reach the panes as queued calls; one that waits for its paint holds back the next.
  decoding_->request_repaint = [this](int index, bool whole) {
    QMetaObject::invokeMethod(
        this, [this, index, whole] { pane_widgets_[index]->pictureArrived(whole); },
        Qt::QueuedConnection);
  };
  // The layout runs before connecting; the result of connectAtCreation is ignored, and creation
  // still reports success.
  relayout();
  (void)connectAtCreation(w);

  // 9. Sequencer, then one-pane mode once more.
  applySequential();
  // If the sequencer was started just before, applySingle returns at once and the sequencer
  // controls the view.
  applySingle();
  // The apply steps above set modified_; creation itself does not count as a change.
  modified_ = false;
  return true;
}

// Before creation there is no session window, so a resize only passes to QWidget.
void CVidletCtrl::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (viewer_widget_ != nullptr) {
    viewer_widget_->setGeometry(0, 0, event->size().width(), event->size().height());
    relayout();
  }
}

// --- Change rules ---

void CVidletCtrl::applyRule(const PropertyInfo& info) {
  // Cases that break fall through to marking the control modified; those that return set it
  // themselves where needed.
  switch (info.kind) {
    case PropKind::IpAddr:
      applyIpAddr();
      return;
    case PropKind::Draw:
      if (info.camera <= kPaneCount) {
        applyDraw(info.camera);
        return;
      }
      break;
    case PropKind::Single:
      applySingle();
      return;
    case PropKind::SequentialOn:
      applySequential();
      return;
    case PropKind::PauseTime: {
      // The pause time goes through a connection copy, and connectionToProperties writes back
      // whatever changePauseTime settled on.
      ControlConnection c = connectionFromProperties();
      (void)changePauseTime(*viewer_, c, intOf(PropKind::PauseTime));
      connectionToProperties(c);
      modified_ = true;
      return;
    }
    case PropKind::BorderStyle:
      applyBorderStyle();
      return;
    case PropKind::BgColor:
      applyBgColor();
      modified_ = true;
      return;
    case PropKind::HttpPort:
    case PropKind::UserId:
    case PropKind::UserPwd:
    case PropKind::SvrId:
      // While connected the new value is only stored; it takes effect at the next connection.
      if (viewer_->connected.load() != 0) return;  // kept for the next connection, not applied
      applyConnectionSettings(*viewer_, connectionFromProperties());
      modified_ = true;
      return;
    case PropKind::EnableCam:
      // Also only stored while connected; applyIpAddr reloads these flags before the next connect.
      if (info.camera <= kPaneCount && viewer_->connected.load() == 0) {
        viewer_->panes[info.camera - 1].enabled.store(boolOf(PropKind::EnableCam, info.camera));
      }
      break;
    case PropKind::Magnify:
    case PropKind::Stretch:
      if (info.camera <= kPaneCount) {
        copyPaneSetting(info.kind, info.camera);
        relayout();
      }
      break;
    case PropKind::BorderTop:
    case PropKind::BorderBottom:
      applyBands();
      break;
    case PropKind::TargetImgWidth:
      view_.target_width = intOf(info.kind);
      break;
    case PropKind::TargetImgHeight:
      view_.target_height = intOf(info.kind);
      break;
    case PropKind::IpAddrProxy:
    case PropKind::HttpPortProxy:
    case PropKind::Reserved:
      break;
    default:
      if (info.camera <= kPaneCount) copyPaneSetting(info.kind, info.camera);
      break;
  }
  modified_ = true;
}

// Four cases: no connection and empty address only marks modified; connected and empty
// disconnects; connected and non-empty keeps the running address; unconnected and non-empty
// connects.
void CVidletCtrl::applyIpAddr() {
  ControlConnection c = connectionFromProperties();
  const bool was_connected = viewer_->connected.load() != 0;
  const std::string wanted = c.ip_addr;
  if (!was_connected && wanted.empty()) {
    modified_ = true;
    return;
  }
  if (was_connected && wanted.empty()) {
    stopSession();
    connectionToProperties(c);
    relayout();
    modified_ = true;
    return;
  }
  if (was_connected) {
    modified_ = true;  // stored; the running connection keeps its address
    return;
  }
  // The panes take the host's choice again: an earlier, smaller server switched off the cameras
  // it lacked, which this one may have (it switches off those it lacks itself).
  for (int camera = 1; camera <= kPaneCount; ++camera) {
    viewer_->panes[camera - 1].enabled.store(boolOf(PropKind::EnableCam, camera));
  }
  (void)setIpAddress(*viewer_, c, wanted);
  connectionToProperties(c);
}

void CVidletCtrl::applyDraw(int camera) {
  // While the sequencer runs, Draw changes stay stored but are not applied.
  if (sequencer_->running()) return;
  viewer_->panes[camera - 1].draw.store(boolOf(PropKind::Draw, camera));
  // The flag is reset on every Draw change, whether the pane was switched on or off.
  viewer_->key_refused.store(false);
  (void)recountDrawn();
  modified_ = true;
}

// Counts only panes below the server's camera count, clamped to 0..4; e.g. camera_count 2 with
// draw on panes 0, 1 and 3 gives 2.
int CVidletCtrl::recountDrawn() {
  const int n = std::clamp(viewer_->info.camera_count, 0, kPaneCount);
  int drawn = 0;
  for (int i = 0; i < n; ++i) drawn += viewer_->panes[i].draw.load() ? 1 : 0;
  viewer_->drawn_count = drawn;
  return drawn;
}

void CVidletCtrl::applySingle() {
  if (sequencer_->running()) return;
  bool single = boolOf(PropKind::Single);
  view_.single = single;
  const int drawn = recountDrawn();
  const int n = std::clamp(viewer_->info.camera_count, 0, kPaneCount);
  // Keeps the lowest-index drawn pane and clears the others' draw flags in the session core, not
  // their Draw properties; e.g. panes 1 and 2 drawn leaves only 1.
  if (single && drawn > 1) {
    bool kept = false;
    for (int i = 0; i < n; ++i) {
      CameraPane& pane = viewer_->panes[i];
      if (!pane.draw.load()) continue;
      if (kept) pane.draw.store(false);
      kept = true;
    }
  } else if (!single && drawn == 1) {
    // One drawn pane always means one-pane mode.
    store(PropKind::Single, 0, Variant::fromBool(true));
    view_.single = true;
  }
  (void)recountDrawn();
  relayout();
  modified_ = true;
}

void CVidletCtrl::applySequential() {
  const std::uint32_t mask = static_cast<std::uint32_t>(viewer_->rights[kViewRights]);
  // Without a connection or any of the low six right bits, the sequencer is left as it is and
  // modified_ is not set.
  if (viewer_->connected.load() == 0 || (mask & 0x3Fu) == 0) return;
  const bool on = boolOf(PropKind::SequentialOn);
  view_.sequencer_on = on;
  if (on) {
    sequencer_->start(viewer_->info.camera_count, mask);
  } else {
    sequencer_->stop();
  }
  modified_ = true;
}

void CVidletCtrl::applyBorderStyle() {
  // Refused with a message while connected; the stored value stays but is not applied.
  if (viewer_->connected.load() != 0) {
    boxes().show("You should set this property \n\nbefore window is created.");
    return;
  }
  view_.border = borderStyleFor(intOf(PropKind::BorderStyle));
  for (PaneSettings& pane : panes_) {
    pane.inset_px = view_.border.inset_px;
    pane.margin_px = 2 * view_.border.inset_px;
    // Existing pane windows lose their border for 3 and 4; 1 and 2 add none to them.
    if (!view_.border.pane_border) pane.window_border = false;
  }
  modified_ = true;
}

void CVidletCtrl::applyBgColor() {
  int index = intOf(PropKind::BgColor);
  // An out-of-range index, e.g. 7, is reset to 0 and stored back, so the property reads white
  // afterwards.
  if (index < 0 || index > 4) {
    index = 0;
    store(PropKind::BgColor, 0, Variant::fromI4(0));
  }
  view_.brush_index = index;
  if (viewer_widget_ != nullptr) {
    // QColor built from a QRgb is opaque, so these values need no alpha byte; the order matches
    // ViewSettings' brush index.
    static constexpr QRgb kBrushes[] = {0xFFFFFF, 0xC0C0C0, 0x808080, 0x404040, 0x000000};
    QPalette palette = viewer_widget_->palette();
    palette.setColor(QPalette::Window, QColor(kBrushes[index]));
    viewer_widget_->setPalette(palette);
    viewer_widget_->setAutoFillBackground(true);
    for (CameraPaneWidget* pane : pane_widgets_) pane->setPalette(palette);
  }
}

void CVidletCtrl::applyBands() {
  // Each band takes 12 pixels when on, 0 when off.
  const int top = boolOf(PropKind::BorderTop) ? kBandHeight_px : 0;
  const int bottom = boolOf(PropKind::BorderBottom) ? kBandHeight_px : 0;
  view_.band_top_px = top;
  view_.band_bottom_px = bottom;
  for (PaneSettings& pane : panes_) {
    pane.band_top_px = top;
    pane.band_bottom_px = bottom;
  }
}

void CVidletCtrl::copyPaneSetting(PropKind kind, int camera) {
  const PropertyInfo* info = findProperty(propertyDispid(kind, camera));
  // Properties without a pane setter are skipped.
  if (info == nullptr || info->to_pane == nullptr) return;
  const Variant& v = value(info->dispid);
  if (camera == 0) {
    for (PaneSettings& p : panes_) info->to_pane(p, v);
  } else if (camera <= kPaneCount) {
    info->to_pane(panes_[camera - 1], v);
  }
}

void CVidletCtrl::relayout() {
  // Counted even before the session window exists, so the count reflects calls, not performed
  // layouts.
  ++layout_passes_;
  if (viewer_widget_ == nullptr) return;
  LayoutInput in;
  in.width = viewer_widget_->width();
  in.height = viewer_widget_->height();
  in.drawn_count = viewer_->drawn_count;
  in.single = view_.single;
  in.allowance_px = view_.border.allowance_px;
  in.band_top_px = view_.band_top_px;
  in.band_bottom_px = view_.band_bottom_px;
  in.target_width = view_.target_width;
  in.target_height = view_.target_height;
  for (int i = 0; i < kPaneCount; ++i) {
    CameraPane& pane = viewer_->panes[i];
    in.panes[i] = {pane.enabled.load(), pane.draw.load(),
                   currentPictureSize(pane, decoding_->panes[i]), panes_[i].zoom,
                   panes_[i].stretch};
  }
  const std::array<PaneGeometry, kPaneCount> places = layoutPanes(in);
  for (int i = 0; i < kPaneCount; ++i) {
    const PaneGeometry& g = places[i];
    pane_widgets_[i]->setGeometry(g.x, g.y, g.width, g.height);
    // Panes the layout gives no area are hidden rather than left at a stale geometry.
    pane_widgets_[i]->setVisible(g.width > 0 && g.height > 0);
  }
}

void CVidletCtrl::requestLayout() {
  // Posted by slot name, so this is callable from any thread; the layout itself runs on the window
  // thread.
  QMetaObject::invokeMethod(this, "layoutRequested", Qt::QueuedConnection);
}

void CVidletCtrl::layoutRequested() {
  relayout();
}

// --- Session stop and the stream session's requests ---

void CVidletCtrl::stopSession() {
  if (!viewer_) return;
  // Cancelling first releases threads blocked in requestJpegKey before the connection is stopped.
  cancelKeyRequests(true);
  if (viewer_->connected.load() != 0 || viewer_->session != nullptr) stopConnection(*viewer_);
  // The stream has ended: recordings still open are finished and renamed now.
  (void)finishAllRecordings(*decoding_);
  // Re-opens key requests for the next session once the stop is complete.
  cancelKeyRequests(false);
}

void CVidletCtrl::cancelKeyRequests(bool stopping) {
  {
    // A delivering thread that waits for a key must not hold up the stop: every waiting request
    // returns an empty key, and no dialog opens for them any more.
    std::lock_guard lock(key_mutex_);
    // Raising key_answers_ to key_requests_ satisfies every outstanding ticket; the bumped
    // cancellation count makes those waiters return none instead of the key.
    key_requests_cancelled_ = stopping;
    if (stopping) {
      ++key_cancellations_;
      key_answers_ = key_requests_;
    }
  }
  key_answered_.notify_all();
}

void CVidletCtrl::postLoginRefused() {
  QMetaObject::invokeMethod(this, "onLoginRefused", Qt::QueuedConnection);
}

void CVidletCtrl::onLoginRefused() {
  if (viewer_->connected.load() != 0) {
    // Only a live session has its address cleared and stopped; the message is shown in either
    // case.
    store(PropKind::IpAddr, 0, Variant::fromString(""));
    stopSession();
    relayout();
  }
  boxes().show("Login id & password is incorrect.");
}

std::string CVidletCtrl::askKeyNow() {
  // The dialog runs without holding key_mutex_; only storing its result locks.
  const std::string key = key_prompt_ ? key_prompt_() : std::string();
  std::lock_guard lock(key_mutex_);
  jpeg_key_ = key;
  return key;
}

std::optional<std::string> CVidletCtrl::requestJpegKey() {
  // On the window thread there is no ticket: waiting here would block the very thread that must
  // open the dialog.
  if (QThread::currentThread() == thread()) return askKeyNow();
  std::unique_lock lock(key_mutex_);
  if (key_requests_cancelled_) return std::nullopt;
  // Tickets count up; e.g. with three requests pending, one answerKeyRequests pass opens one
  // dialog and sets key_answers_ to 3, waking all three. A request made while that dialog is open
  // gets ticket 4 and waits for its own posted pass.
  const std::uint64_t ticket = ++key_requests_;
  const std::uint64_t cancellations = key_cancellations_;
  lock.unlock();
  QMetaObject::invokeMethod(this, "answerKeyRequests", Qt::QueuedConnection);
  // A snapshot waiting on the window thread would hold up the dialog: it answers the request
  // itself.
  interruptGrabs(*decoding_);
  lock.lock();
  ++key_waiting_;
  key_answered_.wait(lock, [&] { return key_answers_ >= ticket; });
  --key_waiting_;
  // A stop that happened after this ticket was taken means the request is withdrawn, even though
  // the wait ended.
  if (key_cancellations_ != cancellations) return std::nullopt;
  return jpeg_key_;
}

void CVidletCtrl::answerKeyRequests() {
  std::uint64_t asked = 0;
  {
    std::lock_guard lock(key_mutex_);
    // Extra queued posts find nothing unanswered or a stop in progress and open no dialog.
    if (key_requests_cancelled_ || key_answers_ >= key_requests_) return;
    asked = key_requests_;
  }
  // One dialog answers every request made before it opened.
  (void)askKeyNow();
  {
    std::lock_guard lock(key_mutex_);
    // The maximum keeps a higher value set by a cancellation in the meantime from being lowered.
    key_answers_ = std::max(key_answers_, asked);
  }
  key_answered_.notify_all();
}

int CVidletCtrl::waitingKeyRequests() const {
  std::lock_guard lock(key_mutex_);
  return key_waiting_;
}

std::string CVidletCtrl::jpegKey() const {
  std::lock_guard lock(key_mutex_);
  return jpeg_key_;
}

// --- Safe-for-scripting answers ---

namespace {
bool controlHasInterface(std::string_view iid) {
  // Binds the control's dispatch interface id for both safety queries.
  return platform::controlHasInterface(iid, kVidletDispatchId);
}
}  // namespace

HResult CVidletCtrl::getInterfaceSafetyOptions(std::string_view iid, std::uint32_t* supported,
                                               std::uint32_t* enabled) const {
  if (!controlHasInterface(iid)) return kE_NOINTERFACE;
  // Each output pointer is optional; both report the full option set as supported and enabled.
  if (supported != nullptr) *supported = kSafetyOptions;
  if (enabled != nullptr) *enabled = kSafetyOptions;
  return kS_OK;
}

HResult CVidletCtrl::setInterfaceSafetyOptions(std::string_view iid, std::uint32_t option_mask,
                                               std::uint32_t enabled_options) const {
  return platform::safetyOptionsAnswer(controlHasInterface(iid), option_mask, enabled_options);
}

// --- Registration ---

int registerVidletControl(platform::ControlRegistry& registry) {
  // The factory creates a control without a parent.
  return registry.registerClass({kVidletClassId, kVidletProgId, kVidletClassName,
                                 [] { return std::make_unique<CVidletCtrl>(); }});
}

int unregisterVidletControl(platform::ControlRegistry& registry) {
  return registry.unregisterClass(kVidletClassId);
}

}  // namespace kv4r::viewer
