// Renames that never replace a file that is already there: finished recordings and exports take
// their final names this way, so that nothing written earlier under that name is lost. And the
// opposite, for small files that are rewritten whole: a replacement that a crash cannot tear.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace kv4r::platform {

// Gives the file `from` the name `to` unless `to` exists. True when moved; false with errno set
// (EEXIST when `to` is taken) otherwise. Where the file system cannot refuse to replace in the
// rename itself, a second link and the removal of the first name do the same.
[[nodiscard]] bool moveWithoutReplacing(const std::string& from, const std::string& to);

// Makes `bytes` the whole content of the file `path`: written beside it (`path` + ".tmp"), synced,
// then renamed over it, so that a crash at any moment leaves either the old content or the new one.
// A file that was there keeps its permission bits; a new one gets 0644 less the umask. True when
// done; false with errno set otherwise (the old file is then untouched and no ".tmp" is left).
[[nodiscard]] bool replaceFileContents(const std::string& path,
                                       std::span<const std::uint8_t> bytes);

}  // namespace kv4r::platform
