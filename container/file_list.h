// The stored recordings of a storage folder and the start of the player on one of them.
//
// Threads: any; launchPlayer may be called from several threads at once.
#pragma once

#include <string>
#include <vector>

namespace kv4r::container {

// Names (without the folder) of the entries of `folder` that match "*.vrx", in the order the
// directory listing returns them, then, only when there was at least one, those that match "*.jpg"
// the same way. The match is on the name's ending, case-insensitive as the recordings may come from
// a case-insensitive file system; folders whose names match are listed too, nothing is sorted. A
// folder that is missing or cannot be read gives an empty list.
[[nodiscard]] std::vector<std::string> listRecordings(const std::string& folder);

// True when `folder` is a folder or could be created as one; only its last level is created.
[[nodiscard]] bool ensureFolder(const std::string& folder);

// Starts the player, the program "reelo" in `player_dir`, on `folder` + "/" + `name`, given as its
// one argument (spaces kept). The player inherits the environment and the current folder but no
// open descriptor past standard error, and gets SIGPIPE at its default and an empty signal mask.
// It is neither waited for nor tracked: 1 when it was started, 0 when it could not be (missing, not
// executable); nothing is shown either way.
//
// Finished players are reaped by the next call (waitpid on the players this function started,
// never on other children, and no change to SIGCHLD), so a player that ended stays a zombie only
// until the next launch or until the calling program exits.
[[nodiscard]] int launchPlayer(const std::string& player_dir, const std::string& folder,
                               const std::string& name);

}  // namespace kv4r::container
