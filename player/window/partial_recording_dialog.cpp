/*
 * Lets the user pick a time range of an already indexed clip and an output file, then exports that
 * range to AVI through formats::ExportClipRange. The dialog keeps its own copy of the clip path
 * and index. The two pickers supply the range, and the read-only path field supplies the output
 * file. The export's begin and step callbacks drive the progress bar and the percentage label.
 * When the export returns, each message built from its code and result is shown in its own box.
 */
#include "player/window/partial_recording_dialog.h"

#include <QApplication>
#include <QDateTimeEdit>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "formats/clip_export.h"
#include "formats/formats_codes.h"
#include "player/jpeg_decoder.h"

namespace kv4r::player {
namespace {

// Builds a picker that shows and edits `seconds` in UTC. For example, 0 shows midnight of 1
// January 1970, whatever the machine's zone.
QDateTimeEdit* picker(std::int64_t seconds, QWidget* parent) {
  auto* edit = new QDateTimeEdit(parent);
  edit->setTimeSpec(Qt::UTC);
  edit->setDisplayFormat(QString::fromLatin1(kPickerFormat));
  edit->setDateTime(QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC));
  return edit;
}

// The player's own decoder learns the first record's size.
int pictureSizeOf(std::span<const std::uint8_t> jpeg, int* width, int* height) {
  // Decodes the whole picture into a throwaway buffer only to learn its width and height; the
  // return value is the decoder's code, passed through to the export unchanged.
  std::vector<std::uint8_t> scratch(kPictureBufferBytes);
  return DecodeJpegToDib(jpeg.data(), static_cast<int>(jpeg.size()), scratch.data(),
                         kPictureBufferBytes, width, height);
}

}  // namespace

PartialRecordingDialog::PartialRecordingDialog(std::string clip_path,
                                               std::vector<formats::ClipIndexEntry> index,
                                               platform::MessageBoxes& boxes, QWidget* parent)
    : QDialog(parent), clip_path_(std::move(clip_path)), index_(std::move(index)), boxes_(boxes) {
  setWindowTitle("Partial recording");
  // With an empty index both pickers start at 0 seconds, the first moment of 1970 in UTC.
  const std::int64_t first = index_.empty() ? 0 : index_.front().time_seconds;
  const std::int64_t last = index_.empty() ? 0 : index_.back().time_seconds;

  auto* time_box = new QGroupBox("Time setting", this);
  auto* time_grid = new QGridLayout(time_box);
  start_ = picker(first, time_box);
  end_ = picker(last, time_box);
  time_grid->addWidget(new QLabel("Start time", time_box), 0, 0);
  time_grid->addWidget(start_, 0, 1);
  time_grid->addWidget(new QLabel("End time", time_box), 1, 0);
  time_grid->addWidget(end_, 1, 1);

  auto* file_box = new QGroupBox("File setting", this);
  auto* file_row = new QHBoxLayout(file_box);
  output_ = new QLineEdit(file_box);
  output_->setReadOnly(true);
  auto* browse = new QPushButton("...", file_box);
  file_row->addWidget(output_, 1);
  file_row->addWidget(browse);
  // The output field is read-only, so a path can only come from "..." or setOutputPath.
  connect(browse, &QPushButton::clicked, this, [this] { chooseOutput(); });

  auto* progress_box = new QGroupBox("Progressing", this);
  auto* progress_row = new QHBoxLayout(progress_box);
  progress_ = new QProgressBar(progress_box);
  progress_->setTextVisible(false);
  percent_ = new QLabel("0%", progress_box);
  percent_->setMinimumWidth(40);
  progress_row->addWidget(progress_, 1);
  progress_row->addWidget(percent_);

  record_ = new QPushButton("Record", this);
  // Record stays disabled until setOutputPath receives a non-empty path.
  record_->setEnabled(false);
  auto* close = new QPushButton("Close", this);
  // The export's return code is dropped here because record() has already shown every message in
  // boxes.
  connect(record_, &QPushButton::clicked, this, [this] { (void)record(); });
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(record_);
  buttons->addWidget(close);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(time_box);
  layout->addWidget(file_box);
  layout->addWidget(progress_box);
  layout->addLayout(buttons);
}

void PartialRecordingDialog::chooseOutput() {
  QFileDialog dialog(this, "Partial recording", {}, "AVI Files (*.avi)");
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setDefaultSuffix("avi");
  dialog.selectFile("*.avi");
  // A cancelled dialog or an empty selection leaves the previous path and the Record button as
  // they were.
  if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
    setOutputPath(dialog.selectedFiles().front());
  }
}

void PartialRecordingDialog::setOutputPath(const QString& path) {
  output_->setText(path);
  // Clearing the path disables Record again.
  record_->setEnabled(!path.isEmpty());
}

void PartialRecordingDialog::setTimes(std::int64_t start_s, std::int64_t end_s) {
  start_->setDateTime(QDateTime::fromSecsSinceEpoch(start_s, Qt::UTC));
  end_->setDateTime(QDateTime::fromSecsSinceEpoch(end_s, Qt::UTC));
}

std::int64_t PartialRecordingDialog::startTime() const {
  return start_->dateTime().toSecsSinceEpoch();
}

std::int64_t PartialRecordingDialog::endTime() const {
  return end_->dateTime().toSecsSinceEpoch();
}

QString PartialRecordingDialog::percentText() const {
  return percent_->text();
}

int PartialRecordingDialog::record() {
  // The count restarts on each export, so progressSteps reports only the latest run.
  steps_ = 0;
  formats::ExportProgress progress;
  // The bar's range is the total reported by the export, so the bar is full after that many steps
  // whatever percentages arrive.
  progress.begin = [this](int total) {
    progress_->setRange(0, total);
    progress_->setValue(0);
    percent_->setText("0%");
  };
  progress.step = [this](int percent) {
    percent_->setText(QString::number(percent) + "%");
    // The bar advances one unit per call, while the label shows the percentage the export reports.
    progress_->setValue(progress_->value() + 1);
    ++steps_;
    // Repaints the bar and label during the export but keeps clicks and keys queued, so the dialog
    // cannot be driven a second time while an export runs.
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  };
  formats::ExportResult result;
  // The range comes straight from the pickers at the moment Record is pressed.
  const int code =
      formats::ExportClipRange(clip_path_, index_, startTime(), endTime(),
                               output_->text().toStdString(), progress, &pictureSizeOf, &result);
  for (const formats::ExportMessage& message : formats::exportMessages(code, result, clip_path_)) {
    boxes_.show(message.text,
                message.is_error ? platform::MessageIcon::Error : platform::MessageIcon::None);
  }
  return code;
}

}  // namespace kv4r::player
