/*
 * Puts a labelled progress bar into the status bar in place of a text pane and hides that pane for
 * as long as the widget lives. The constructor saves the pane's text, and the destructor puts that
 * text back and shows the pane again, so freeing the widget is what restores the status line.
 */
#include "player/window/progress_bar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QStatusBar>

namespace kv4r::player {

CProgressBar::CProgressBar(const QString& text, QLabel* pane, QStatusBar* status)
    : QWidget(status), pane_(pane), pane_text_(pane->text()), bar_(new QProgressBar(this)) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* label = new QLabel(text, this);
  layout->addWidget(label);
  bar_->setRange(0, 100);
  bar_->setTextVisible(false);
  // Keeps the bar a little shorter than the pane. For example, a 20-pixel pane gives 20 * 8 / 10 +
  // 1 = 17 pixels.
  bar_->setMaximumHeight(pane->height() * 8 / 10 + 1);
  layout->addWidget(bar_, 1);
  pane_->hide();
  // Insertion at index 0 with stretch 1 lets the bar take the place of the hidden pane at the left
  // of the status bar.
  status->insertWidget(0, this, 1);
  show();
}

CProgressBar::~CProgressBar() {
  pane_->setText(pane_text_);
  pane_->show();
}

void CProgressBar::setPercent(int percent) {
  bar_->setValue(percent);
}

int CProgressBar::percent() const {
  return bar_->value();
}

}  // namespace kv4r::player
