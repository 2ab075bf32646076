// reelo: the player for .vrx clips and .jpg pictures. Its command line is one path: every
// argument, joined with single blanks. Only when the first argument is one of the player's own
// options (--help, --screenshot) is it read as options instead.
#include <QApplication>
#include <QCommandLineParser>
#include <QTimer>
#include <cstdio>

#include "platform/qt/qt_message_boxes.h"
#include "player/window/main_frame.h"

namespace {

// --screenshot FILE [--after-frames N] [--play] PATH: opens PATH, plays it when asked, saves the
// window once N records were shown (documentation and tests) and exits.
struct ScreenshotRun {
  QString file;
  long long after_frames = 1;
  bool play = false;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("reelo");
  const QStringList args = QApplication::arguments().mid(1);
  std::optional<ScreenshotRun> shot;
  QString path = args.join(' ');
  if (!args.isEmpty() &&
      (args.front() == "--help" || args.front() == "-h" || args.front() == "--screenshot")) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "reelo: plays .vrx clips and shows .jpg pictures; exports a time range of a clip to AVI, "
        "prints and saves snapshots.\nExample: reelo /var/video/cam1.vrx");
    parser.addHelpOption();
    parser.addPositionalArgument("PATH", "the clip or picture to open (all arguments, joined)");
    parser.addOption({"screenshot", "save the window to FILE.png and exit", "FILE"});
    parser.addOption({"after-frames", "records shown before --screenshot [1]", "N", "1"});
    parser.addOption({"play", "play the clip before --screenshot"});
    parser.process(app);
    shot = ScreenshotRun{parser.value("screenshot"), parser.value("after-frames").toLongLong(),
                         parser.isSet("play")};
    path = parser.positionalArguments().join(' ');
  }

  kv4r::platform::QtMessageBoxes boxes(nullptr);
  kv4r::player::CMainFrame frame(boxes);
  frame.show();
  if (!path.isEmpty()) {
    QTimer::singleShot(0, &frame, [&frame, path, &shot] {
      frame.openRequest(path);
      if (shot && shot->play) frame.view().play();
    });
  }
  int status = 0;
  if (shot) {
    auto* poll = new QTimer(&frame);
    QObject::connect(poll, &QTimer::timeout, &frame, [&] {
      if (frame.view().picturesShown() < shot->after_frames) return;
      frame.view().pause();
      frame.updateActions();
      if (!frame.grab().save(shot->file, "PNG")) {
        std::fprintf(stderr, "reelo: cannot write %s\n", qPrintable(shot->file));
        status = 1;
      }
      frame.close();
    });
    poll->start(50);
  }
  const int exec_status = QApplication::exec();
  return exec_status != 0 ? exec_status : status;
}
