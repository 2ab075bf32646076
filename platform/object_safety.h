// The safe-for-scripting answers of the controls: the interface ids a host asks about, the result
// values, and the rule both controls apply when a host sets the options.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/dispatch.h"

namespace kv4r::platform {

using HResult = std::int32_t;
inline constexpr HResult kS_OK = 0;
inline constexpr HResult kE_NOINTERFACE = static_cast<HResult>(0x80004002u);
inline constexpr HResult kE_FAIL = static_cast<HResult>(0x80004005u);
inline constexpr const char* kIidIObjectSafety = "{CB5BDC81-93C1-11CF-8F20-00805F2CD064}";
inline constexpr const char* kIidIDispatch = "{00020400-0000-0000-C000-000000000046}";
inline constexpr const char* kIidIUnknown = "{00000000-0000-0000-C000-000000000046}";
inline constexpr const char* kIidIPersistPropertyBag = "{37D84F60-42CB-11CE-8135-00AA004BB851}";
inline constexpr std::uint32_t kSafetyOptions = 3;  // untrusted caller | untrusted data

// Whether a control answers for `iid`: IUnknown, IDispatch, IObjectSafety, IPersistPropertyBag
// or its own dispatch interface `dispatch_id`.
[[nodiscard]] inline bool controlHasInterface(std::string_view iid, std::string_view dispatch_id) {
  for (const std::string_view own :
       {std::string_view(kIidIUnknown), std::string_view(kIidIDispatch), dispatch_id,
        std::string_view(kIidIObjectSafety), std::string_view(kIidIPersistPropertyBag)}) {
    if (memberNamesEqual(iid, own)) return true;
  }
  return false;
}

// SetInterfaceSafetyOptions: a control is always safe; a host may confirm that (every bit of the
// mask one of the two and also enabled), never switch it off.
[[nodiscard]] inline HResult safetyOptionsAnswer(bool has_interface, std::uint32_t option_mask,
                                                 std::uint32_t enabled_options) {
  if (!has_interface) return kE_NOINTERFACE;
  if ((option_mask & ~kSafetyOptions) != 0) return kE_FAIL;
  return (option_mask & enabled_options) == option_mask ? kS_OK : kE_FAIL;
}

}  // namespace kv4r::platform
