/*
 * Gives names to the dispatch result codes, builds DispatchResult values, and provides the ASCII
 * case-blind name comparison that the registry, property bags and getIdsOfNames rely on.
 */
#include "platform/dispatch.h"

namespace kv4r::platform {

const char* dispatchCodeName(DispatchCode code) {
  if (code >= 0) return "ok";
  switch (code) {
    case kDispUnknownName:
      return "unknown name";
    case kDispMemberNotFound:
      return "member not found";
    case kDispTypeMismatch:
      return "type mismatch";
    case kDispBadParamCount:
      return "bad parameter count";
    case kDispNotAProperty:
      return "not a property";
    case kDispNotAMethod:
      return "not a method";
    case kDispException:
      return "exception";
    default:
      return "unknown code";
  }
}

DispatchResult DispatchResult::success(Variant value) {
  DispatchResult r;
  r.value = std::move(value);
  return r;
}

DispatchResult DispatchResult::failure(DispatchCode code, std::string message) {
  DispatchResult r;
  // A non-negative code becomes kDispException, so failure() never yields ok(). For example,
  // failure(kDispOk) gives code -16 and the message "exception".
  r.code = code < 0 ? code : kDispException;
  r.message = message.empty() ? std::string(dispatchCodeName(r.code)) : std::move(message);
  return r;
}

bool memberNamesEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    // Only A to Z are folded. Other bytes, including those of UTF-8 letters, must match exactly,
    // so "Ä" and "ä" differ.
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace kv4r::platform
