// The answers a server gives to the connect sequence's queries, and the addresses users type.
//   choice % 4 == 0: a system information answer;
//   choice % 4 == 1: a user rights page, for server number choice / 4;
//   choice % 4 == 2: a camera name page;
//   choice % 4 == 3: a server address, cleaned and parsed. Name resolution is replaced (see below):
//                    a fuzz run must not ask the network about every name it makes up.
#include <netdb.h>
#include <netinet/in.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "stream/server_address.h"
#include "tests/fuzz/fuzz_support.h"
#include "viewer/server_answers.h"

// The program is linked with --wrap for both functions: "localhost" resolves to 127.0.0.1, every
// other name to nothing.
namespace {
sockaddr_in loopback_address{};
addrinfo loopback_info{};
}  // namespace

extern "C" void __real_freeaddrinfo(addrinfo* info);

extern "C" int __wrap_getaddrinfo(const char* name, const char*, const addrinfo*,
                                  addrinfo** found) {
  *found = nullptr;
  if (name == nullptr || std::strcmp(name, "localhost") != 0) return EAI_NONAME;
  loopback_address.sin_family = AF_INET;
  loopback_address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  loopback_info.ai_family = AF_INET;
  loopback_info.ai_socktype = SOCK_STREAM;
  loopback_info.ai_addrlen = sizeof loopback_address;
  loopback_info.ai_addr = reinterpret_cast<sockaddr*>(&loopback_address);
  *found = &loopback_info;
  return 0;
}

extern "C" void __wrap_freeaddrinfo(addrinfo* info) {
  if (info != &loopback_info) __real_freeaddrinfo(info);
}

namespace {

using namespace kv4r;

void systemInfo(std::string_view answer) {
  viewer::ServerInfo info;
  if (viewer::readSystemInfo(answer, &info) != 1) return;
  if (info.camera_count > viewer::kMaxCameraCount || info.os_type.size() > viewer::kOsTypeChars ||
      info.camera_model.size() > viewer::kCameraModelChars ||
      info.serial_number.size() > viewer::kSerialNumberChars) {
    std::abort();
  }
}

void userRights(std::string_view answer, int server_number) {
  std::array<int, 4> rights{};
  const int found = viewer::readUserRights(answer, server_number, &rights);
  for (const int mask : rights) {
    // A page without keys gives -1 throughout, any other page camera masks.
    if (found == 1 ? mask < 0 : mask != -1) std::abort();
  }
}

void cameraName(std::string_view answer) {
  std::string name;
  if (viewer::readCameraName(answer, &name) == viewer::CameraNameRead::kName &&
      name.size() > viewer::kCameraNameChars) {
    std::abort();
  }
}

void serverAddress(std::string_view text) {
  const std::string cleaned = stream::cleanServerAddress(text);
  std::string host;
  int port = 0;
  std::string user;
  std::string password;
  if (stream::parseServerAddress(cleaned, host, port, &user, &password) == 0 &&
      host.size() > stream::kMaxHostText) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::Choice choice = fuzz::takeChoice(data, size);
  const std::string_view text = fuzz::asText(choice.rest);
  switch (choice.byte % 4) {
    case 0:
      systemInfo(text);
      break;
    case 1:
      userRights(text, choice.byte / 4);
      break;
    case 2:
      cameraName(text);
      break;
    default:
      serverAddress(text);
      break;
  }
  return 0;
}
