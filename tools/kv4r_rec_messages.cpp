#include "tools/kv4r_rec_messages.h"

#include <cstdio>

namespace kv4r::tools {

std::string printableText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\r') continue;  // the line ends of an HTTP answer
    out += (byte < 0x20 && c != '\n' && c != '\t') || byte == 0x7F ? '?' : c;
  }
  return out;
}

void RecMessageBoxes::show(const std::string& text, platform::MessageIcon) {
  std::lock_guard lock(mutex_);
  if (holding_) {
    held_.push_back(text);
    return;
  }
  std::fprintf(stderr, "%s\n", printableText(text).c_str());
}

bool RecMessageBoxes::ask(const std::string& text) {
  show(text, platform::MessageIcon::Question);
  return false;
}

void RecMessageBoxes::hold() {
  std::lock_guard lock(mutex_);
  holding_ = true;
}

void RecMessageBoxes::release(const viewer::ConnectFailure& failure) {
  std::lock_guard lock(mutex_);
  holding_ = false;
  const bool worded_better =
      failure.code == viewer::kConnectLoginRefused || failure.code == viewer::kConnectNotAServer;
  if (verbose_ || !worded_better) {
    for (const std::string& text : held_) std::fprintf(stderr, "%s\n", printableText(text).c_str());
  }
  held_.clear();
}

}  // namespace kv4r::tools
