// kv4r_rec's message boxes: the live view's messages go to stderr, one after the other. While a
// connect sequence runs they are held back. When it fails because the server refused the login or
// answered something that is no system information, its messages hold the server's raw answer
// ("CGI failed" echoes its first bytes) and a "not ready, or network is bad" that says less than
// the recorder's own reason line: they are then printed only with --verbose. A server's bytes in
// a message reach the terminal without their control characters. Any thread.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/message_boxes.h"
#include "viewer/connect_failure.h"

namespace kv4r::tools {

class RecMessageBoxes final : public platform::MessageBoxes {
 public:
  explicit RecMessageBoxes(bool verbose) : verbose_(verbose) {}

  void show(const std::string& text, platform::MessageIcon icon) override;
  // Printed like a message; answered No (the recorder has nobody to ask).
  bool ask(const std::string& text) override;

  // Holds the messages back from now on. Before a connect sequence.
  void hold();
  // Stops holding; prints what was held unless `failure` is one that the reason line words
  // better and --verbose was not given. After the connect sequence.
  void release(const viewer::ConnectFailure& failure);

 private:
  const bool verbose_;
  std::mutex mutex_;
  bool holding_ = false;
  std::vector<std::string> held_;
};

// `text` without carriage returns and with every other control character but line breaks and
// tabs shown as '?'.
[[nodiscard]] std::string printableText(const std::string& text);

}  // namespace kv4r::tools
