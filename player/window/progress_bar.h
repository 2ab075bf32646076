// CProgressBar: a progress bar shown in a pane of the status bar while a clip is indexed: the
// pane's text ("Progress"), then the bar over the rest of the pane, stepped once per percent. On
// removal the pane shows its text again ("Ready").
#pragma once

#include <QWidget>

class QLabel;
class QProgressBar;
class QStatusBar;

namespace kv4r::player {

class CProgressBar : public QWidget {
 public:
  // Placed in `status` over `pane`, whose text it hides until it is removed.
  CProgressBar(const QString& text, QLabel* pane, QStatusBar* status);
  ~CProgressBar() override;

  // Shows `percent` (0..100).
  void setPercent(int percent);
  [[nodiscard]] int percent() const;

 private:
  QLabel* pane_;
  QString pane_text_;
  QProgressBar* bar_;
};

}  // namespace kv4r::player
