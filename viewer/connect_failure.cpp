/*
 * Maps each ConnectCode to a short English name for a host to show or log. A value outside the
 * enumerators, as a cast int can give, yields "unknown code".
 */
#include "viewer/connect_failure.h"

namespace kv4r::viewer {

const char* connectCodeName(ConnectCode code) {
  switch (code) {
    case kConnectOk:
      return "ok";
    case kConnectBadAddress:
      return "bad server address";
    case kConnectUnreachable:
      return "server unreachable";
    case kConnectNoAnswer:
      return "no answer";
    case kConnectLoginRefused:
      return "login refused";
    case kConnectNotAServer:
      return "no server information";
    case kConnectNoCameras:
      return "no cameras";
  }
  return "unknown code";
}

}  // namespace kv4r::viewer
