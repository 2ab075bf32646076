// The "Partial recording" dialog: two date-and-time pickers that start at the clip's first and last
// records, an output file, and the export of the records between the two times to an AVI file with
// a progress bar and its percentage. The pickers show and read the stamps as stamped (UTC, no
// shift by the machine's time zone), so matching against the index is exact.
//
// Threads: window thread; the export runs inside the dialog and does not disturb playback.
#pragma once

#include <QDialog>
#include <vector>

#include "formats/clip_index.h"
#include "platform/message_boxes.h"

class QDateTimeEdit;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace kv4r::player {

inline constexpr const char* kPickerFormat = "hh:m:s MMM dd,yyyy";

class PartialRecordingDialog : public QDialog {
 public:
  PartialRecordingDialog(std::string clip_path, std::vector<formats::ClipIndexEntry> index,
                         platform::MessageBoxes& boxes, QWidget* parent = nullptr);

  // The output file, as if chosen with "...": shows it and enables "Record".
  void setOutputPath(const QString& path);
  // The pickers, in seconds since 1970 as stamped.
  void setTimes(std::int64_t start_s, std::int64_t end_s);
  // "Record": exports and tells the outcome. Returns the export's code.
  int record();

  [[nodiscard]] QPushButton* recordButton() const { return record_; }
  [[nodiscard]] QString percentText() const;
  [[nodiscard]] int progressSteps() const { return steps_; }
  [[nodiscard]] std::int64_t startTime() const;
  [[nodiscard]] std::int64_t endTime() const;

 private:
  void chooseOutput();

  std::string clip_path_;
  std::vector<formats::ClipIndexEntry> index_;
  platform::MessageBoxes& boxes_;
  QDateTimeEdit* start_ = nullptr;
  QDateTimeEdit* end_ = nullptr;
  QLineEdit* output_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QLabel* percent_ = nullptr;
  QPushButton* record_ = nullptr;
  int steps_ = 0;
};

}  // namespace kv4r::player
