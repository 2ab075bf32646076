#include "viewer/control/vidlet_window.h"

#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QImage>
#include <QInputDialog>
#include <QLabel>
#include <QMenuBar>
#include <QPainter>
#include <QPixmap>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <chrono>
#include <cstdio>

#include "stream/rsp.h"
#include "viewer/pane_recorder.h"
#include "viewer/vidlet_properties.h"

namespace kv4r::viewer {

using platform::Variant;

void StatusObserver::frameDelivered(int camera_index) {
  frames.fetch_add(1);
  pane_frames[camera_index].fetch_add(1);
}

void StatusObserver::linkEvent(int kind, int code) {
  if (kind == stream::kLinkStarted) {
    status = LinkStatus::kStreaming;
  } else if (code == stream::kLinkRefused) {
    status = LinkStatus::kRefused;
  } else {
    status = LinkStatus::kReconnecting;
  }
}

std::string statusText(LinkStatus status, double frames_per_second) {
  char text[64];
  switch (status) {
    case LinkStatus::kNotConnected:
      return "not connected";
    case LinkStatus::kConnecting:
      return "connecting";
    case LinkStatus::kStreaming:
      std::snprintf(text, sizeof text, "streaming, %.1f fps", frames_per_second);
      return text;
    case LinkStatus::kReconnecting:
      return "reconnecting";
    case LinkStatus::kRefused:
      return "login refused";
  }
  return {};
}

VidletWindow::VidletWindow(CVidletCtrl* control, platform::MessageBoxes& boxes)
    : control_(control), boxes_(boxes) {
  setWindowTitle("vidlet");
  setCentralWidget(control);
  control->viewer().observer = &observer_;
  status_ = new QLabel(this);
  statusBar()->addPermanentWidget(status_, 1);
  buildActions();
  // The state follows within a quarter of a second; the rate is measured over whole seconds.
  auto* timer = new QTimer(this);
  connect(timer, &QTimer::timeout, this, [this] {
    const auto now = std::chrono::steady_clock::now();
    const std::chrono::duration<double> elapsed = now - rate_since_;
    if (elapsed.count() >= 1.0) {
      const long long frames = observer_.frames.load();
      fps_ = static_cast<double>(frames - last_frames_) / elapsed.count();
      last_frames_ = frames;
      rate_since_ = now;
    }
    refresh();
  });
  timer->start(250);
  refresh();
}

VidletWindow::~VidletWindow() {
  // The control is a child and outlives this class's members; its session threads would still
  // report to the observer.
  (void)control_->putProperty(control_->getIdsOfNames("strIpAddr"), Variant::fromString(""));
  control_->viewer().observer = nullptr;
}

Variant VidletWindow::call(int dispid, std::vector<Variant> args) {
  const platform::DispatchResult result = control_->invoke(dispid, args);
  if (!result.ok()) {
    boxes_.show(result.message);
    return {};
  }
  if (dispid == kDispidGetJpg || dispid == kDispidGetBmp) return args[0];
  return result.value;
}

void VidletWindow::putBool(const char* name, bool value) {
  const platform::DispatchResult r =
      control_->putProperty(control_->getIdsOfNames(name), Variant::fromBool(value));
  if (!r.ok()) boxes_.show(r.message);
  refresh();
}

bool VidletWindow::connectTo(const std::string& url) {
  if (control_->viewer().connected.load() != 0) {
    (void)control_->putProperty(control_->getIdsOfNames("strIpAddr"), Variant::fromString(""));
  }
  observer_.status = LinkStatus::kConnecting;
  (void)control_->putProperty(control_->getIdsOfNames("strIpAddr"), Variant::fromString(url));
  const bool connected = control_->viewer().connected.load() != 0;
  if (!connected) observer_.status = LinkStatus::kNotConnected;
  refresh();
  return connected;
}

void VidletWindow::askAddress() {
  bool ok = false;
  const QString url = QInputDialog::getText(
      this, "Connect", "Server ([http://][user:password@]host[:port]):", QLineEdit::Normal, {},
      &ok);
  if (ok && !url.trimmed().isEmpty()) (void)connectTo(url.trimmed().toStdString());
}

void VidletWindow::saveSnapshot(int dispid, const char* title, const char* filter) {
  const QString path = QFileDialog::getSaveFileName(this, title, {}, filter);
  if (path.isEmpty()) return;
  const Variant saved = call(dispid, {Variant::fromI2(static_cast<std::int16_t>(camera_)),
                                      Variant::fromString(path.toStdString())});
  if (saved.type() == platform::VarType::Bool && !saved.boolValue()) {
    boxes_.show("Camera " + std::to_string(camera_) + " has no picture to save yet.");
  }
}

void VidletWindow::copyPicture(int dispid) {
  const Variant bytes =
      call(dispid, {Variant(), Variant(), Variant::fromI2(static_cast<std::int16_t>(camera_))});
  const std::vector<std::uint8_t>& data = bytes.bytesValue();
  QImage image;
  if (data.empty() || !image.loadFromData(data.data(), static_cast<int>(data.size()),
                                          dispid == kDispidGetJpg ? "JPG" : "BMP")) {
    boxes_.show("Camera " + std::to_string(camera_) + " has no picture to copy yet.");
    return;
  }
  QApplication::clipboard()->setImage(image);
  statusBar()->showMessage("Picture of camera " + QString::number(camera_) + " copied", 3000);
}

void VidletWindow::toggleRecording(int dispid, bool avi, bool on) {
  std::string path;
  if (on) {
    const QString chosen =
        QFileDialog::getSaveFileName(this, avi ? "Record to AVI" : "Record to clip", {},
                                     avi ? "AVI files (*.avi)" : "Clips (*.vrx)");
    if (chosen.isEmpty()) {
      refresh();
      return;
    }
    path = chosen.toStdString();
  }
  const Variant started = call(
      dispid, {Variant::fromI2(static_cast<std::int16_t>(camera_)), Variant::fromString(path)});
  if (on && started.i4Value() != 1) {
    boxes_.show("Camera " + std::to_string(camera_) + " cannot record to " + path + ".");
  }
  refresh();
}

namespace {

// The toolbar's recording mark: a red disc, with a letter for the kind of file.
QIcon recordIcon(const char* letter) {
  QPixmap pixmap(24, 24);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(QColor(0xD0, 0x20, 0x20));
  painter.setPen(Qt::NoPen);
  painter.drawEllipse(2, 2, 20, 20);
  painter.setPen(Qt::white);
  QFont font = painter.font();
  font.setBold(true);
  font.setPixelSize(11);
  painter.setFont(font);
  painter.drawText(pixmap.rect(), Qt::AlignCenter, letter);
  return QIcon(pixmap);
}

}  // namespace

void VidletWindow::buildActions() {
  QStyle* style = this->style();
  QMenu* file = menuBar()->addMenu("&File");
  file->addAction("&Connect...", QKeySequence("Ctrl+L"), this, [this] { askAddress(); });
  file->addAction("&Disconnect", this, [this] {
    (void)control_->putProperty(control_->getIdsOfNames("strIpAddr"), Variant::fromString(""));
    observer_.status = LinkStatus::kNotConnected;
    refresh();
  });
  file->addSeparator();
  QAction* jpg = file->addAction(style->standardIcon(QStyle::SP_DialogSaveButton), "Save &JPEG...",
                                 QKeySequence("Ctrl+J"), this,
                                 [this] { saveSnapshot(kDispidSaveJpg, "Save JPEG", "*.jpg"); });
  QAction* bmp = file->addAction(style->standardIcon(QStyle::SP_FileIcon), "Save &bitmap...",
                                 QKeySequence("Ctrl+B"), this,
                                 [this] { saveSnapshot(kDispidSaveBmp, "Save bitmap", "*.bmp"); });
  file->addAction("Copy JPE&G", QKeySequence("Ctrl+Shift+C"), this,
                  [this] { copyPicture(kDispidGetJpg); });
  file->addAction("&Copy picture", QKeySequence::Copy, this,
                  [this] { copyPicture(kDispidGetBmp); });
  file->addSeparator();
  file->addAction("&Quit", QKeySequence::Quit, this, [this] { close(); });

  QMenu* camera = menuBar()->addMenu("C&amera");
  auto* cameras = new QActionGroup(this);
  for (int n = 1; n <= kPaneCount; ++n) {
    QAction* a = camera->addAction("Camera &" + QString::number(n),
                                   QKeySequence("Ctrl+" + QString::number(n)), this, [this, n] {
                                     camera_ = n;
                                     refresh();
                                   });
    a->setCheckable(true);
    a->setChecked(n == 1);
    cameras->addAction(a);
  }
  camera->addSeparator();
  record_clip_ =
      camera->addAction(recordIcon("V"), "Record to &clip", QKeySequence("Ctrl+R"), this,
                        [this](bool on) { toggleRecording(kDispidRecMovieVrx, false, on); });
  record_clip_->setCheckable(true);
  record_avi_ =
      camera->addAction(recordIcon("A"), "Record to &AVI", QKeySequence("Ctrl+Shift+R"), this,
                        [this](bool on) { toggleRecording(kDispidRecMovieAvi, true, on); });
  record_avi_->setCheckable(true);

  QMenu* view = menuBar()->addMenu("&View");
  single_ = view->addAction("&One pane", QKeySequence("Ctrl+Shift+O"), this,
                            [this](bool on) { putBool("bSingle", on); });
  single_->setCheckable(true);
  sequencer_ = view->addAction("&Sequencer", QKeySequence("Ctrl+Shift+S"), this,
                               [this](bool on) { putBool("bSequentialOn", on); });
  sequencer_->setCheckable(true);
  view->addSeparator();
  for (int n = 1; n <= kPaneCount; ++n) {
    draw_[n - 1] = view->addAction("Show camera " + QString::number(n), this, [this, n](bool on) {
      putBool(("bDraw" + std::to_string(n)).c_str(), on);
    });
    draw_[n - 1]->setCheckable(true);
  }

  QMenu* help = menuBar()->addMenu("&Help");
  help->addAction("&Serial number", this, [this] {
    boxes_.show("Serial number: " + call(kDispidGetMacAddr, {}).stringValue(),
                platform::MessageIcon::Information);
  });
  help->addAction("&Version", this, [this] {
    boxes_.show("Version: " + std::to_string(call(kDispidGetVersion, {}).i4Value()),
                platform::MessageIcon::Information);
  });
  help->addAction("&About...", this, [this] { (void)call(platform::kDispidAboutBox, {}); });

  QToolBar* tools = addToolBar("Commands");
  tools->setObjectName("commands");
  tools->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  tools->addAction(jpg);
  tools->addAction(bmp);
  tools->addSeparator();
  tools->addAction(record_clip_);
  tools->addAction(record_avi_);
  tools->addSeparator();
  tools->addAction(single_);
  tools->addAction(sequencer_);
}

void VidletWindow::refresh() {
  PaneRecorders& recorders = control_->decoding().panes[camera_ - 1].recorders;
  {
    std::lock_guard lock(recorders.mutex);
    record_clip_->setChecked(recorders.clip_recording);
    record_avi_->setChecked(recorders.avi_recording);
  }
  auto boolProperty = [this](const std::string& name) {
    const platform::DispatchResult r = control_->getProperty(control_->getIdsOfNames(name));
    return r.ok() && r.value.boolValue();
  };
  single_->setChecked(boolProperty("bSingle"));
  sequencer_->setChecked(boolProperty("bSequentialOn"));
  for (int n = 1; n <= kPaneCount; ++n)
    draw_[n - 1]->setChecked(boolProperty("bDraw" + std::to_string(n)));
  status_->setText(statusLine());
}

QString VidletWindow::statusLine() const {
  const ViewerWindow& view = control_->viewer();
  LinkStatus status = observer_.status.load();
  if (view.connected.load() == 0 && status != LinkStatus::kRefused)
    status = LinkStatus::kNotConnected;
  std::string text = statusText(status, fps_);
  if (!view.host.empty()) text = view.host + ": " + text;
  if (status != LinkStatus::kNotConnected) {
    text += "   " + std::to_string(control_->viewer().active_count) + " cameras";
  }
  long long unusable = 0;
  for (const PaneDecoding& pane : control_->decoding().panes)
    unusable += pane.frames_unusable.load();
  if (unusable > 0) {
    text += "   " + std::to_string(unusable) + (unusable == 1 ? " frame" : " frames") +
            " dropped as damaged";
  }
  return QString::fromStdString(text + "   camera " + std::to_string(camera_));
}

}  // namespace kv4r::viewer
