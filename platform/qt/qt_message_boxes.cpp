/*
 * Carries message boxes to the Qt application's thread. show queues the box and returns at once
 * when called from another thread. ask and runOnApplicationThread block the caller until the work
 * has run there. All of them run the work directly when already on that thread, or when no
 * application exists.
 */
#include "platform/qt/qt_message_boxes.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QThread>

namespace kv4r::platform {

void runOnApplicationThread(const std::function<void()>& work) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr || QThread::currentThread() == app->thread()) {
    work();
    return;
  }
  // A blocking queued call made on the application thread itself would wait on its own event loop
  // forever, which is why the thread check comes first.
  QMetaObject::invokeMethod(app, work, Qt::BlockingQueuedConnection);
}

void QtMessageBoxes::show(const std::string& text, MessageIcon icon) {
  // The lambda holds copies of the text and of the QPointer, because the queued box may run after
  // show returns. If the parent is gone by then, data() is null and the box opens without a
  // parent.
  auto show_box = [parent = parent_, text, icon] {
    QMessageBox box(parent.data());
    switch (icon) {
      case MessageIcon::Information:
        box.setIcon(QMessageBox::Information);
        break;
      case MessageIcon::Warning:
        box.setIcon(QMessageBox::Warning);
        break;
      case MessageIcon::Error:
        box.setIcon(QMessageBox::Critical);
        break;
      case MessageIcon::Question:
        box.setIcon(QMessageBox::Question);
        break;
      case MessageIcon::None:
        break;
    }
    box.setWindowTitle(QCoreApplication::applicationName());
    box.setText(QString::fromStdString(text));
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
  };
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr || QThread::currentThread() == app->thread()) {
    show_box();
  } else {
    // The box appears only when the application thread's event loop next runs.
    QMetaObject::invokeMethod(app, show_box, Qt::QueuedConnection);
  }
}

bool QtMessageBoxes::ask(const std::string& text) {
  bool yes = false;
  // Capturing by reference is sound here, because runOnApplicationThread returns only after the
  // lambda has run.
  runOnApplicationThread([&] {
    // Only a Yes answer gives true. No, the default button, gives false.
    yes = QMessageBox::question(parent_.data(), QCoreApplication::applicationName(),
                                QString::fromStdString(text), QMessageBox::Yes | QMessageBox::No,
                                QMessageBox::No) == QMessageBox::Yes;
  });
  return yes;
}

}  // namespace kv4r::platform
