// CMainFrame: the player's frame window. Menus, the toolbar with its speed drop-down, the position
// slider bar, the path bar and the four status panes around the view; the recent-file list; the
// keyboard (Space, Left, Right, Home, End beside the menus' shortcuts) and dropped files. Every
// handler calls the view; updateActions derives what is enabled and checked from the view's state.
//
// Threads: window thread.
#pragma once

#include <QMainWindow>
#include <chrono>
#include <map>
#include <memory>

#include "platform/message_boxes.h"
#include "player/window/progress_bar.h"
#include "player/window/reelo_view.h"

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QPrinter;
class QSlider;
class QToolButton;

namespace kv4r::player {

inline constexpr int kFrameWidth_px = 716;
inline constexpr int kFrameClientHeight_px = 568;
inline constexpr const char* kSettingsName = "Reelo";

class CMainFrame : public QMainWindow {
 public:
  explicit CMainFrame(platform::MessageBoxes& boxes, QWidget* parent = nullptr);
  ~CMainFrame() override;

  // The open request of every sender: the path goes into the path bar and to the view.
  void openRequest(const QString& path, bool remember = false);

  [[nodiscard]] CReeloView& view() { return *view_; }
  [[nodiscard]] QAction* action(int id) const;
  [[nodiscard]] QSlider* slider() const { return slider_; }
  [[nodiscard]] QLineEdit* pathField() const { return path_; }
  [[nodiscard]] QLabel* pane(int index) const { return panes_[index]; }
  [[nodiscard]] QMenu* speedMenu() const { return speed_menu_; }
  [[nodiscard]] QStringList recentFiles() const;

  // Prints the current picture with `description` to `printer` (a PDF file needs no printer).
  void printTo(QPrinter& printer, const std::string& description);
  // The commands that open dialogs, also reachable for tests and scripts.
  void partialRecording();
  void snapshot();

  void updateActions();

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  QAction* addCommand(QMenu* menu, int id, std::function<void()> handler);
  void buildMenus();
  void buildBars();
  void chooseFile(bool remember);
  void print(bool preview);
  void rememberFile(const QString& path);
  void refreshRecentFiles();
  void onIndexProgress(int code, qint64 value);
  void onClipOpened(int entry_count);
  void onPositionShown(int position);
  void showSpeed(double speed);
  void showZoom();

  platform::MessageBoxes& boxes_;
  CReeloView* view_ = nullptr;
  std::map<int, QAction*> actions_;
  QMenu* speed_menu_ = nullptr;
  QMenu* file_menu_ = nullptr;
  QAction* recent_separator_ = nullptr;
  QSlider* slider_ = nullptr;
  QLineEdit* path_ = nullptr;
  std::array<QLabel*, 4> panes_{};
  std::unique_ptr<CProgressBar> progress_;
  std::int64_t index_total_ = 0;
  int index_percent_ = -1;
  std::chrono::steady_clock::time_point last_drawn_;
  bool slider_from_view_ = false;  // the slider moves to a shown record, not by the user
};

}  // namespace kv4r::player
