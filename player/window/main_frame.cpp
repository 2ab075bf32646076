/*
 * Builds the player's main window around a CReeloView: menus, a toolbar with a speed drop-down, a
 * position slider, a path field and four status panes, all driving the view through actions
 * registered by command id. Opening goes through openRequest, which fills the path field,
 * optionally records the file in the recent list kept in QSettings, and hands the path to the
 * view. The view's signals then update the slider, panes and title. Enabled and checked states are
 * recomputed by updateActions after commands and on a 200 ms timer, because the worker thread
 * changes the play mode on its own.
 */
#include "player/window/main_frame.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPageSetupDialog>
#include <QPainter>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "player/player_commands.h"
#include "player/window/partial_recording_dialog.h"
#include "player/window/reelo_commands.h"
#include "player/window/toolbar_art.h"

namespace kv4r::player {
namespace {

constexpr int kPathChars = 259;
constexpr int kDescriptionChars = 60;
constexpr int kSliderWidth_px = 300;
constexpr auto kIndexRedraw = std::chrono::milliseconds(100);

// Keeps only the text before the first tab of the command's menu string; an id without command
// text gives an empty label.
QString menuText(int id) {
  const CommandText* text = commandText(id);
  return text != nullptr ? QString::fromLatin1(text->menu).section('\t', 0, 0) : QString();
}

// The "Description" dialog before printing. The text, or nothing when it was cancelled.
std::optional<std::string> askDescription(QWidget* parent) {
  QDialog dialog(parent);
  dialog.setWindowTitle("Description");
  auto* layout = new QVBoxLayout(&dialog);
  auto* row = new QHBoxLayout;
  auto* field = new QLineEdit(&dialog);
  field->setMaxLength(kDescriptionChars);
  row->addWidget(new QLabel("Description :", &dialog));
  row->addWidget(field, 1);
  layout->addLayout(row);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  layout->addWidget(buttons);
  // Cancelling or closing the dialog returns nothing, while accepting an empty field returns an
  // empty string, which still prints.
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return field->text().toStdString();
}

}  // namespace

CMainFrame::CMainFrame(platform::MessageBoxes& boxes, QWidget* parent)
    : QMainWindow(parent), boxes_(boxes) {
  setWindowTitle("Reelo");
  setAcceptDrops(true);
  // The view must exist before buildMenus, whose handlers call it, and buildMenus must run before
  // buildBars, which looks up its actions and the speed menu.
  view_ = new CReeloView(boxes_, this);
  setCentralWidget(view_);
  buildMenus();
  buildBars();
  connect(view_, &CReeloView::indexProgress, this, &CMainFrame::onIndexProgress);
  connect(view_, &CReeloView::clipOpened, this, &CMainFrame::onClipOpened);
  connect(view_, &CReeloView::positionShown, this, &CMainFrame::onPositionShown);
  // The title comes from the path field's text, so openRequest fills the field before asking the
  // view to open.
  connect(view_, &CReeloView::inputChanged, this, [this] {
    const QString path = path_->text();
    setWindowTitle(view_->showsSomething() ? QFileInfo(path).fileName() + " - Reelo" : "Reelo");
    updateActions();
  });
  // The worker changes the mode by itself at either end of the clip.
  auto* refresh = new QTimer(this);
  connect(refresh, &QTimer::timeout, this, &CMainFrame::updateActions);
  refresh->start(200);
  resize(kFrameWidth_px, kFrameClientHeight_px + menuBar()->sizeHint().height() +
                             style()->pixelMetric(QStyle::PM_TitleBarHeight));
  updateActions();
}

CMainFrame::~CMainFrame() {
  // Disconnecting first keeps signals the view emits while its input closes from reaching this
  // frame as it is destroyed; the index progress bar goes before the clip.
  view_->disconnect(this);
  progress_.reset();
  view_->closeInput();
}

QAction* CMainFrame::addCommand(QMenu* menu, int id, std::function<void()> handler) {
  const CommandText* text = commandText(id);
  auto* action = new QAction(menuText(id), this);
  if (text != nullptr) {
    action->setStatusTip(QString::fromLatin1(text->prompt));
    action->setToolTip(QString::fromLatin1(text->tooltip));
  }
  action->setData(id);
  connect(action, &QAction::triggered, this, [handler = std::move(handler)] { handler(); });
  if (menu != nullptr) menu->addAction(action);
  // Actions are looked up by id later; registering an id a second time replaces the first in the
  // lookup, though both stay in their menus.
  actions_[id] = action;
  return action;
}

// Gives nullptr for an unregistered id. buildBars and updateActions dereference the result, so
// every id they use must be registered in buildMenus.
QAction* CMainFrame::action(int id) const {
  const auto it = actions_.find(id);
  return it != actions_.end() ? it->second : nullptr;
}

void CMainFrame::buildMenus() {
  file_menu_ = menuBar()->addMenu("&File");
  addCommand(file_menu_, kIdOpen, [this] { chooseFile(true); })->setShortcut(QKeySequence::Open);
  file_menu_->addSeparator();
  addCommand(file_menu_, kIdPrint, [this] { print(false); })->setShortcut(QKeySequence::Print);
  addCommand(file_menu_, kIdPrintPreview, [this] { print(true); });
  addCommand(file_menu_, kIdPrintSetup, [this] {
    QPrinter printer;
    QPageSetupDialog(&printer, this).exec();
  });
  recent_separator_ = file_menu_->addSeparator();
  for (int i = 0; i < kRecentFileCount; ++i) {
    // The list is read again on each trigger, so a slot whose file has since left the list does
    // nothing.
    QAction* recent = addCommand(file_menu_, kIdRecentFile1 + i, [this, i] {
      const QStringList files = recentFiles();
      if (i < files.size()) openRequest(files[i]);
    });
    // Slots start hidden; refreshRecentFiles shows one per remembered file and sets its text.
    recent->setVisible(false);
  }
  file_menu_->addSeparator();
  addCommand(file_menu_, kIdExit, [this] { close(); })->setShortcut(QKeySequence::Quit);

  QMenu* control = menuBar()->addMenu("Control");
  addCommand(control, kIdBack, [this] { view_->back(); });
  addCommand(control, kIdPlay, [this] { view_->play(); });
  addCommand(control, kIdPause, [this] { view_->pause(); });
  addCommand(control, kIdStop, [this] { view_->stop(); });
  addCommand(control, kIdNextFrame, [this] { view_->nextFrame(); });
  addCommand(control, kIdPreviousFrame, [this] { view_->previousFrame(); });
  addCommand(control, kIdSpeed, [] {});  // the speeds are in the drop-down

  QMenu* zoom = menuBar()->addMenu("Zoom");
  addCommand(zoom, kIdZoomIn, [this] {
    view_->zoomIn();
    showZoom();
  })->setShortcut(QKeySequence::ZoomIn);
  addCommand(zoom, kIdZoomOut, [this] {
    view_->zoomOut();
    showZoom();
  })->setShortcut(QKeySequence::ZoomOut);
  addCommand(zoom, kIdActualSize, [this] {
    view_->actualSize();
    showZoom();
  })->setShortcut(QKeySequence("Ctrl+0"));

  QMenu* tool = menuBar()->addMenu("Tool");
  addCommand(tool, kIdPartialRecording, [this] { partialRecording(); });
  addCommand(tool, kIdSnapshot, [this] { snapshot(); });

  QMenu* help = menuBar()->addMenu("&Help");
  addCommand(help, kIdAbout, [this] {
    QMessageBox box(QMessageBox::NoIcon, "About Reelo", "Reelo ver 1.0", QMessageBox::Ok, this);
    box.setIconPixmap(commandIcon(kIdPlay).pixmap(32, 32));
    box.exec();
  });

  // This menu is not in the menu bar; buildBars attaches it to the toolbar's speed button.
  speed_menu_ = new QMenu("Speed", this);
  for (std::size_t i = 0; i < kSpeedItems.size(); ++i) {
    const double speed = kSpeedItems[i];
    QAction* item = addCommand(speed_menu_, kSpeedIds[i], [this, speed] {
      view_->setSpeed(speed);
      showSpeed(speed);
      // updateActions moves the check mark to the chosen speed.
      updateActions();
    });
    item->setCheckable(true);
  }
  refreshRecentFiles();

  // The keyboard drives playback as well; a focused path field keeps these keys for itself.
  auto key = [this](const QKeySequence& sequence, std::function<void()> handler) {
    auto* shortcut = new QAction(this);
    shortcut->setShortcut(sequence);
    connect(shortcut, &QAction::triggered, this, [this, handler = std::move(handler)] {
      handler();
      updateActions();
    });
    addAction(shortcut);
  };
  // Space pauses while playing in either direction and plays from pause or stop; without an open
  // clip it does nothing.
  key(Qt::Key_Space, [this] {
    ClipPlayer* clip = view_->clip();
    if (clip == nullptr) return;
    const int mode = clip->play_mode.load();
    (mode == kModeForward || mode == kModeBackward) ? view_->pause() : view_->play();
  });
  key(Qt::Key_Left, [this] { view_->previousFrame(); });
  key(Qt::Key_Right, [this] { view_->nextFrame(); });
  key(Qt::Key_Home, [this] { view_->firstFrame(); });
  key(Qt::Key_End, [this] { view_->lastFrame(); });
}

void CMainFrame::buildBars() {
  QToolBar* tools = addToolBar("Toolbar");
  tools->setObjectName("toolbar");
  tools->setIconSize(QSize(22, 22));
  for (const int id : kToolbarLayout) {
    // An id of 0 in the layout stands for a separator.
    if (id == 0) {
      tools->addSeparator();
      continue;
    }
    QAction* command = action(id);
    command->setIcon(commandIcon(id));
    if (id != kIdSpeed) {
      tools->addAction(command);
      continue;
    }
    // A click on the button does nothing; its arrow opens the speed menu below it.
    auto* button = new QToolButton(tools);
    button->setDefaultAction(command);
    button->setMenu(speed_menu_);
    button->setPopupMode(QToolButton::MenuButtonPopup);
    tools->addWidget(button);
  }

  addToolBarBreak();
  QToolBar* slider_bar = addToolBar("Position");
  slider_bar->setObjectName("position");
  slider_ = new QSlider(Qt::Horizontal, slider_bar);
  slider_->setTickPosition(QSlider::NoTicks);
  slider_->setRange(0, 0);
  slider_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  slider_->setMinimumWidth(kSliderWidth_px);
  slider_bar->addWidget(slider_);
  connect(slider_, &QSlider::valueChanged, this, [this](int position) {
    // slider_from_view_ is set while the frame itself moves the slider to the shown position, so
    // only moves by the user seek; without it every shown picture would seek again.
    if (!slider_from_view_) view_->seek(position);
  });

  QToolBar* path_bar = addToolBar("Path");
  path_bar->setObjectName("path");
  path_ = new QLineEdit(path_bar);
  path_->setMaxLength(kPathChars);
  auto* browse = new QPushButton("...", path_bar);
  browse->setFixedWidth(30);
  path_bar->addWidget(path_);
  path_bar->addWidget(browse);
  connect(browse, &QPushButton::clicked, this, [this] { chooseFile(false); });
  connect(path_, &QLineEdit::returnPressed, this, [this] { openRequest(path_->text()); });

  const char* initial[4] = {"Ready", "x 1.0", "100%  ", "unknown"};
  // Pane 0 holds the status and index percent, 1 the speed, 2 the zoom, and 3 the title text of
  // the shown picture, which takes the remaining width.
  for (int i = 0; i < 4; ++i) panes_[i] = new QLabel(initial[i], this);
  panes_[0]->setFixedWidth(100);
  statusBar()->addWidget(panes_[0]);
  statusBar()->addPermanentWidget(panes_[1]);
  statusBar()->addPermanentWidget(panes_[2]);
  statusBar()->addPermanentWidget(panes_[3], 1);
}

void CMainFrame::openRequest(const QString& path, bool remember) {
  // The path field is set before the view opens the path, because the inputChanged handler builds
  // the window title from it.
  path_->setText(path);
  if (remember) rememberFile(path);
  view_->openPath(path.toStdString());
}

void CMainFrame::chooseFile(bool remember) {
  QFileDialog dialog(this, "Open", {}, "vrx files(*.vrx);;jpeg files(*.jpg)");
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setDefaultSuffix("vrx");
  // Open from the menu remembers the file; the browse button beside the path field does not.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  openRequest(dialog.selectedFiles().front(), remember);
}

QStringList CMainFrame::recentFiles() const {
  return QSettings(kSettingsName, kSettingsName).value("recentFiles").toStringList();
}

void CMainFrame::rememberFile(const QString& path) {
  // Moves the path to the front without duplicates and drops the oldest beyond kRecentFileCount,
  // so opening b with the list a, b, c gives b, a, c.
  QStringList files = recentFiles();
  files.removeAll(path);
  files.prepend(path);
  while (files.size() > kRecentFileCount) files.removeLast();
  QSettings(kSettingsName, kSettingsName).setValue("recentFiles", files);
  refreshRecentFiles();
}

void CMainFrame::refreshRecentFiles() {
  const QStringList files = recentFiles();
  for (int i = 0; i < kRecentFileCount; ++i) {
    QAction* recent = action(kIdRecentFile1 + i);
    recent->setVisible(i < files.size());
    // Labels are numbered from 1 with a keyboard mnemonic, as in "&1 path".
    if (i < files.size()) recent->setText(QString("&%1 %2").arg(i + 1).arg(files[i]));
  }
  recent_separator_->setVisible(!files.isEmpty());
}

void CMainFrame::printTo(QPrinter& printer, const std::string& description) {
  QPainter painter(&printer);
  // A painter that could not begin on the printer leaves the page unprinted without a message.
  if (!painter.isActive()) return;
  QFont font("Courier New");
  font.setPointSize(10);
  view_->printPage(painter, painter.viewport(), font, description);
}

void CMainFrame::print(bool preview) {
  // The description is asked before any printer dialog; cancelling it prints nothing.
  const std::optional<std::string> description = askDescription(this);
  if (!description) return;
  QPrinter printer(QPrinter::HighResolution);
  if (preview) {
    QPrintPreviewDialog dialog(&printer, this);
    // Capturing description by reference holds because the preview dialog runs modally inside this
    // call and requests its pages before exec returns.
    connect(&dialog, &QPrintPreviewDialog::paintRequested, this,
            [this, &description](QPrinter* p) { printTo(*p, *description); });
    dialog.exec();
    return;
  }
  QPrintDialog dialog(&printer, this);
  if (dialog.exec() == QDialog::Accepted) printTo(printer, *description);
}

void CMainFrame::partialRecording() {
  ClipPlayer* clip = view_->clip();
  if (clip == nullptr) return;
  // The dialog works from the open clip's path and index.
  PartialRecordingDialog dialog(clip->clip_path, clip->index, boxes_, this);
  dialog.exec();
}

void CMainFrame::snapshot() {
  if (view_->clip() == nullptr) return;
  QFileDialog dialog(this, "Snapshot", {}, "JPEG Files (*.jpg *.jpeg)");
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setDefaultSuffix("jpg");
  dialog.selectFile("*.jpg");
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  (void)view_->writeSnapshot(dialog.selectedFiles().front().toStdString());
}

void CMainFrame::onIndexProgress(int code, qint64 value) {
  // kStatusIndexStart carries the clip size and sets up the bar, and record codes carry the record
  // offset: a record at 5,000,000 of 20,000,000 bytes shows 25%. Record codes before a start, or
  // with a size of 0, are ignored.
  if (code == kStatusIndexStart) {
    index_total_ = value;
    index_percent_ = -1;
    last_drawn_ = std::chrono::steady_clock::now();
    progress_ = std::make_unique<CProgressBar>("Progress", panes_[0], statusBar());
  } else if (code == kStatusIndexRecord && progress_ != nullptr && index_total_ > 0) {
    const int percent = static_cast<int>(value * 100 / index_total_);
    if (percent != index_percent_) {
      index_percent_ = percent;
      progress_->setPercent(percent);
      panes_[0]->setText(QString::number(percent) + "%");
      // The window stays drawn while a large clip is indexed (commands wait until it is open);
      // a few times a second is enough, and leaves the scan its speed.
      const auto now = std::chrono::steady_clock::now();
      if (now - last_drawn_ >= kIndexRedraw) {
        last_drawn_ = now;
        // User input is excluded, so no command can act on the clip while it is still being
        // opened.
        QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
      }
    }
  } else if (code == kStatusIndexEnd) {
    progress_.reset();
  }
}

void CMainFrame::onClipOpened(int entry_count) {
  slider_from_view_ = true;
  // A clip of n records gives positions 0 to n - 1, or 0 to 0 for none; the guard keeps these
  // moves from seeking.
  slider_->setRange(0, std::max(0, entry_count - 1));
  slider_->setValue(0);
  slider_from_view_ = false;
  // Shows x 1.0 when the view has no clip.
  showSpeed(view_->clip() != nullptr ? view_->clip()->speed.load() : 1.0);
  showZoom();
}

void CMainFrame::onPositionShown(int position) {
  if (view_->clip() == nullptr) return;
  slider_from_view_ = true;
  slider_->setValue(position);
  slider_from_view_ = false;
  panes_[3]->setText(QString::fromStdString(view_->titleText()));
}

void CMainFrame::showSpeed(double speed) {
  panes_[1]->setText(QString::fromStdString(speedPaneText(speed)));
}

void CMainFrame::showZoom() {
  panes_[2]->setText(QString::fromStdString(zoomPaneText(view_->zoomIndex())));
  updateActions();
}

void CMainFrame::updateActions() {
  ClipPlayer* clip = view_->clip();
  const CommandEnables enables = commandEnables(clip);
  action(kIdBack)->setEnabled(enables.back);
  action(kIdPlay)->setEnabled(enables.play);
  action(kIdPause)->setEnabled(enables.pause);
  action(kIdStop)->setEnabled(enables.stop);
  action(kIdNextFrame)->setEnabled(enables.next_frame);
  action(kIdPreviousFrame)->setEnabled(enables.previous_frame);
  action(kIdSpeed)->setEnabled(clip != nullptr);
  action(kIdPartialRecording)->setEnabled(clip != nullptr);
  action(kIdSnapshot)->setEnabled(clip != nullptr);
  // Zoom limits depend only on the view, so they are updated even without a clip.
  action(kIdZoomIn)->setEnabled(view_->zoomIndex() < kMaxZoomIndex);
  action(kIdZoomOut)->setEnabled(view_->zoomIndex() > 0);
  for (std::size_t i = 0; i < kSpeedItems.size(); ++i) {
    QAction* item = action(kSpeedIds[i]);
    item->setEnabled(clip != nullptr);
    item->setChecked(speedItemChecked(clip, kSpeedItems[i]));
  }
  slider_->setEnabled(clip != nullptr);
}

void CMainFrame::dragEnterEvent(QDragEnterEvent* event) {
  // Any drag with URLs is accepted; dropEvent then opens and remembers only the first, and only
  // when it is a local file.
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void CMainFrame::dropEvent(QDropEvent* event) {
  const QList<QUrl> urls = event->mimeData()->urls();
  if (!urls.isEmpty() && urls.front().isLocalFile()) {
    openRequest(urls.front().toLocalFile(), true);
  }
}

}  // namespace kv4r::player
