/*
 * Reads each field by searching the answer for its key and parsing what follows, so keys may come
 * in any order and anywhere in the text. Every offset past a key comes from a match that was found
 * or is checked against the size before substr, and every copied string is cut to its character
 * limit.
 */
#include "viewer/server_answers.h"

#include <algorithm>
#include <cstdint>

#include "stream/text_search.h"

namespace kv4r::viewer {
namespace {

// parseNumber of the text behind `name` and one more character (the '='); -1 without the name.
int numberBehind(std::string_view answer, const char* name) {
  const auto at = stream::findText(answer, name);
  if (!at) return -1;
  // The +1 steps over the character after the name without checking that it is '='. A name at the
  // very end of the answer puts `from` one past the size, where substr would throw
  // std::out_of_range, so that case parses an empty view instead.
  const std::size_t from = *at + std::char_traits<char>::length(name) + 1;
  if (from > answer.size()) return stream::parseNumber(std::string_view());
  return stream::parseNumber(answer.substr(from));
}

// The text between `key` (which ends with the opening quote) and the next quote followed by CR LF,
// cut to `limit` characters; empty when either is missing.
std::string quotedValue(std::string_view answer, const char* key, std::size_t limit) {
  const auto at = stream::findText(answer, key);
  if (!at) return {};
  const std::string_view rest = answer.substr(*at + std::char_traits<char>::length(key));
  const auto end = stream::findText(rest, "\"\r\n");
  if (!end) return {};
  // Unlike readCameraName, the value ends only at a quote followed by CR LF, so a lone quote
  // inside the value stays part of it.
  return std::string(rest.substr(0, std::min(*end, limit)));
}

}  // namespace

int readSystemInfo(std::string_view answer, ServerInfo* info) {
  const auto model_at = stream::findText(answer, "Model=");
  if (!model_at) return 0;
  // 6 here and 7 below are the lengths of "Model=" and "OsType="; a found key guarantees that many
  // characters, so the substr offset is within the answer.
  info->model = stream::parseNumber(answer.substr(*model_at + 6));
  info->kernel_version = numberBehind(answer, "KernelVersion");
  // Cleared for every server: an older one reports none, and must not keep the last one's.
  info->os_type.clear();
  if (info->kernel_version >= 0x300) {
    if (const auto at = stream::findText(answer, "OsType=")) {
      const std::string_view rest = answer.substr(*at + 7);
      // A last line without CR LF runs to the end of the answer.
      const std::size_t end = stream::findText(rest, "\r\n").value_or(rest.size());
      info->os_type = std::string(rest.substr(0, std::min(end, kOsTypeChars)));
    }
  }
  info->camera_count = numberBehind(answer, "SupportCameraCount");
  if (info->camera_count > kMaxCameraCount) info->camera_count = kMaxCameraCount;
  info->digital_inputs = numberBehind(answer, "SupportDigitalIutputCount");
  info->digital_outputs = numberBehind(answer, "SupportDigitalOutputCount");
  info->camera_model = quotedValue(answer, "SupportCameraModel=\"", kCameraModelChars);
  info->serial_number = quotedValue(answer, "SerialNo=\"", kSerialNumberChars);
  return 1;
}

int readUserRights(std::string_view answer, int server_number, std::array<int, 4>* rights) {
  const char* keys[4] = {"PROPERTY0", "PROPERTY1", "PROPERTY2", "PROPERTY3"};
  int values[4];
  bool all_missing = true;
  for (int k = 0; k < 4; ++k) {
    values[k] = numberBehind(answer, keys[k]);
    all_missing = all_missing && values[k] == -1;
  }
  std::uint32_t masks[4] = {0, 0, 0, 0};
  for (int k = 0; k < 4; ++k) {
    const auto value = static_cast<std::uint32_t>(values[k]);
    // Example: entry 0x0125 with server_number 1 matches server 0x01; camera (0x25 >> 4) & 0xF = 2
    // gives the camera mask 4, and bits 0 and 2 of 0x5 add it to masks[0] and masks[2].
    for (const std::uint32_t entry : {value & 0xFFFF, value >> 16}) {
      if (static_cast<int>(entry >> 8) != server_number) continue;
      // Shift binds tighter than &, so this is (entry >> 4) & 0xF.
      const std::uint32_t camera = entry >> 4 & 0xF;
      const std::uint32_t cameras = camera == 15 ? 63 : 1u << camera;
      for (int bit = 0; bit < 4; ++bit) {
        if ((entry & (1u << bit)) != 0) masks[bit] |= cameras;
      }
    }
  }
  // A page with at least one PROPERTY key returns masks even when no entry names this server; they
  // are then all 0.
  for (int m = 0; m < 4; ++m) (*rights)[m] = all_missing ? -1 : static_cast<int>(masks[m]);
  return all_missing ? 0 : 1;
}

CameraNameRead readCameraName(std::string_view answer, std::string* name) {
  const auto at = stream::findText(answer, "CAMNAME=\"");
  if (!at) return CameraNameRead::kNoName;
  const std::string_view rest = answer.substr(*at + 9);
  // The name ends at the first quote, whatever follows it.
  const std::size_t end = rest.find('"');
  if (end == std::string_view::npos) return CameraNameRead::kUnterminated;
  *name = std::string(rest.substr(0, std::min(end, kCameraNameChars)));
  return CameraNameRead::kName;
}

}  // namespace kv4r::viewer
