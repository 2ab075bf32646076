// The settings files the programs read:
//   choice % 3 == 0: a property bag, read as the live-view control loads its properties (every
//                    property by name and type), each entry as every kind of value, and saved
//                    and read back;
//   choice % 3 == 1: a settings file, asked for the container's configuration folder and for the
//                    proxy setting and fallback host the live view falls back to;
//   choice % 3 == 2: a container configuration file: the archived string of the storage folder.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "container/container_config.h"
#include "platform/property_bag.h"
#include "platform/settings_store.h"
#include "stream/fallback_host.h"
#include "tests/fuzz/fuzz_support.h"
#include "viewer/pane_settings.h"
#include "viewer/vidlet_properties.h"

namespace {

using namespace kv4r;

void propertyBag(std::string_view text) {
  const platform::PropertyBag bag = platform::PropertyBag::fromText(text);
  for (const int dispid : viewer::persistenceOrder()) {
    const viewer::PropertyInfo* info = viewer::findProperty(dispid);
    if (info == nullptr) continue;
    const std::optional<platform::Variant> stored = bag.read(info->name, info->type);
    viewer::PaneSettings pane;
    if (stored && info->to_pane != nullptr) info->to_pane(pane, *stored);
  }
  for (const auto& [name, value] : bag.entries()) {
    for (int type = 0; type <= static_cast<int>(platform::VarType::Bytes); ++type) {
      (void)bag.read(name, static_cast<platform::VarType>(type));
    }
  }
  // What is saved reads back as it was.
  if (platform::PropertyBag::fromText(bag.toText()).entries() != bag.entries()) std::abort();
}

void settingsFile(std::string_view text) {
  const platform::SettingsStore settings = platform::SettingsStore::fromText(std::string(text));
  (void)settings.readString(container::kConfigKey, container::kConfigValue);
  std::string proxy;
  if (stream::readProxyHttp(settings, proxy) == 1 &&
      proxy.size() >= stream::kFallbackHostCapacity) {
    std::abort();
  }
  std::string host;
  (void)stream::findServerHost(settings, std::string_view("http://127.0.0.1:8080/page"), host);
  (void)stream::findServerHost(settings, std::nullopt, host);
}

void configurationFile(std::span<const std::uint8_t> bytes) {
  const std::vector<std::uint8_t> file(bytes.begin(), bytes.end());
  std::string folder;
  const int taken = container::decodeArchivedString(file, &folder);
  if (taken < 0) return;
  // The string fits the bytes it was taken from, and writes back as those bytes' length prefix
  // and text (a shorter prefix for lengths written long).
  if (static_cast<std::size_t>(taken) > file.size()) std::abort();
  std::string again;
  const std::vector<std::uint8_t> rewritten = container::encodeArchivedString(folder);
  if (container::decodeArchivedString(rewritten, &again) != static_cast<int>(rewritten.size()) ||
      again != folder) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::Choice choice = fuzz::takeChoice(data, size);
  switch (choice.byte % 3) {
    case 0:
      propertyBag(fuzz::asText(choice.rest));
      break;
    case 1:
      settingsFile(fuzz::asText(choice.rest));
      break;
    default:
      configurationFile(choice.rest);
      break;
  }
  return 0;
}
