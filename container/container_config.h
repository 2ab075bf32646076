// The container's configuration: the configuration folder from the settings store, one file per
// video server (named after its serial number) that holds the storage folder as one archived
// string, and the page address the container may take its server from.
//
// Threads: the container's window thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/message_boxes.h"
#include "platform/settings_store.h"

namespace kv4r::container {

inline constexpr const char* kConfigKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvex Electronics\\kv4r";
inline constexpr const char* kConfigValue = "Config Path";

enum ConfigCode : int {
  kConfigErrOpen = -61,   // the configuration file cannot be opened or created
  kConfigErrWrite = -62,  // it cannot be written
  kConfigErrRead = -63,   // it holds no whole archived string
};

// A short English name of a code ("cannot open the configuration file"); "ok" for 0 and above.
[[nodiscard]] const char* configCodeName(ConfigCode code);

// A text as an archived string: its length in 1 byte below 255; else 0xFF and a 16-bit
// little-endian length below 0xFFFE; else 0xFF, 0xFFFF and a 32-bit little-endian length; then the
// characters, no terminator.
[[nodiscard]] std::vector<std::uint8_t> encodeArchivedString(const std::string& text);

// Reads the first archived string of `bytes` into *text. The bytes it took, or kConfigErrRead when
// they end inside it.
[[nodiscard]] int decodeArchivedString(const std::vector<std::uint8_t>& bytes, std::string* text);

struct ContainerConfig {
  std::string config_path;  // the configuration folder, also the player's folder; empty = none
  std::string mac_addr;     // the server's serial number with "-" for every ":"
  std::string conf_file;    // config_path/mac_addr.conf
  std::string record_path;  // the storage folder, no trailing "/"
};

// Loads the configuration for the server whose serial number is `serial`: "Config Path" from
// `settings` (missing: the message "Config Path", *config left empty, result 0); the file
// config_path/<serial with "-">.conf, created and given the default storage folder
// config_path/<serial> when empty; the first archived string as the storage folder, which is
// created (one level) when missing. 1, or a ConfigCode when the file fails.
int loadConfiguration(const platform::SettingsStore& settings, const std::string& serial,
                      platform::MessageBoxes& boxes, ContainerConfig* config);

// Makes `folder`, as one archived string, the whole content of `conf_file`, replacing the file in
// one step: a crash leaves the old folder or the new one, never a mix (no reader looks past the
// first archived string). 1 or a ConfigCode.
int saveRecordPath(const std::string& conf_file, const std::string& folder);

// The host text of a page address: everything after an exact "http://" up to the first "/"
// ("user:password@host:port"); nothing for another scheme or capitals.
[[nodiscard]] std::optional<std::string> pageHost(const std::string& page_url);

// "%04d%02d%02d_%02dh%02dm%02ds.<ext>" of `when` in local time.
[[nodiscard]] std::string makeTimeName(const std::string& ext, std::int64_t when);

}  // namespace kv4r::container
