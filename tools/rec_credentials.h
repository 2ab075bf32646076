// The login of a recorder run as a service, read from a file instead of the command line, so that
// the password is not shown in the process list. The file holds "user:password" on its first line
// (the password may hold any character but a line break) and must be readable by its owner only.
// Plain function; caller's thread.
#pragma once

#include <string>

namespace kv4r::tools {

struct Credentials {
  std::string user;
  std::string password;
};

// Reads `path`. 1 with *credentials set, or 0 with *problem saying why (it cannot be read, it is
// no regular file, group or others may read or write it, it is larger than 4 KiB, its first line
// has no ':' or no user name). The problem never holds the file's content.
[[nodiscard]] int readCredentials(const std::string& path, Credentials* credentials,
                                  std::string* problem);

}  // namespace kv4r::tools
