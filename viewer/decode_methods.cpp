/*
 * Dispatches the control's decoding methods by dispid. isDecodeMethod says whether an id belongs
 * here. invokeDecodeMethod checks the argument count, converts the camera and path arguments
 * through cameraOf and pathOf, and calls the snapshot or recording function with the window and
 * its decoding state. The getters write their bytes and length back into the caller's argument
 * slots. Save methods turn their code into a boolean or an exception carrying the error name and
 * the errno text, and recording methods return their code with failures folded to -1.
 */
#include "viewer/decode_methods.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "viewer/decode_codes.h"
#include "viewer/snapshot_methods.h"
#include "viewer/vidlet_properties.h"

namespace kv4r::viewer {
namespace {

using platform::DispatchResult;
using platform::Variant;

// A non-negative rc succeeds, and the result is true only for rc 1, so rc 0 gives false. A
// negative rc becomes an exception whose text is the code's name, the path and the errno message;
// errno is copied first, so the calls that build the text cannot overwrite it.
DispatchResult saveResult(int rc, const std::string& path) {
  if (rc >= 0) return DispatchResult::success(Variant::fromBool(rc == 1));
  const int error = errno;
  return DispatchResult::failure(platform::kDispException, std::string(decodeCodeName(DecodeCode{rc})) + " " +
                                                               path + ": " + std::strerror(error));
}

// Arguments come converted by the control; a caller that did not convert still gets sense.
int cameraOf(const Variant& v) {
  // A value that does not convert to a 32-bit integer is taken as camera 0.
  Variant converted;
  if (platform::convertVariant(v, platform::VarType::I4, converted) != platform::kVariantOk)
    return 0;
  return converted.i4Value();
}

std::string pathOf(const Variant& v) {
  Variant converted;
  // A value that cannot become a string gives an empty path, which is passed on to the save or
  // record function as it is.
  if (platform::convertVariant(v, platform::VarType::String, converted) != platform::kVariantOk) {
    return {};
  }
  return converted.stringValue();
}

}  // namespace

// The eight dispids handled here; invokeDecodeMethod checks this same set before it looks at any
// argument.
bool isDecodeMethod(int dispid) {
  switch (dispid) {
    case kDispidGetJpg:
    case kDispidGetBmp:
    case kDispidSaveJpg:
    case kDispidSaveBmp:
    case kDispidRecMovieVrx:
    case kDispidRecMovieAvi:
    case kDispidGetMacAddr:
    case kDispidGetVersion:
      return true;
    default:
      return false;
  }
}

DispatchResult invokeDecodeMethod(ViewerWindow& window, LiveDecoding& decoding, int dispid,
                                  std::vector<Variant>& args) {
  // Arguments by method: the two getters take three (bytes out, length out, camera), the MAC
  // address and version queries take none, and every other method takes two (camera, path). An
  // unknown dispid also gets 2 here, but the next line rejects it.
  const std::size_t wanted = dispid == kDispidGetJpg || dispid == kDispidGetBmp           ? 3
                             : dispid == kDispidGetMacAddr || dispid == kDispidGetVersion ? 0
                                                                                          : 2;
  if (!isDecodeMethod(dispid)) return DispatchResult::failure(platform::kDispMemberNotFound);
  // The count must match exactly; a wrong count fails before any argument is converted.
  if (args.size() != wanted) return DispatchResult::failure(platform::kDispBadParamCount);
  switch (dispid) {
    case kDispidGetJpg:
    case kDispidGetBmp: {
      std::vector<std::uint8_t> bytes;
      const int camera = cameraOf(args[2]);
      const int length = dispid == kDispidGetJpg ? getJpeg(window, decoding, camera, &bytes)
                                                 : getBitmap(window, decoding, camera, &bytes);
      // args[0] and args[1] are overwritten as outputs; the call's own result is true whatever
      // length holds.
      args[0] = Variant::fromBytes(std::move(bytes));
      args[1] = Variant::fromI4(length);
      return DispatchResult::success(Variant::fromBool(true));
    }
    case kDispidSaveJpg:
    case kDispidSaveBmp: {
      const int camera = cameraOf(args[0]);
      const std::string path = pathOf(args[1]);
      const int rc = dispid == kDispidSaveJpg ? saveJpeg(window, decoding, camera, path)
                                              : saveBitmap(window, decoding, camera, path);
      return saveResult(rc, path);
    }
    case kDispidRecMovieVrx:
    case kDispidRecMovieAvi: {
      const int camera = cameraOf(args[0]);
      const std::string path = pathOf(args[1]);
      const int rc = dispid == kDispidRecMovieVrx ? recordClip(window, decoding, camera, path)
                                                  : recordAvi(window, decoding, camera, path);
      // Any negative code becomes -1; zero and positive codes pass through unchanged.
      return DispatchResult::success(Variant::fromI4(rc < 0 ? -1 : rc));
    }
    case kDispidGetMacAddr:
      return DispatchResult::success(Variant::fromString(serverSerialNumber(window)));
    default:
      // Only kDispidGetVersion reaches here, because the membership check has already rejected
      // every other id.
      return DispatchResult::success(Variant::fromI4(kControlVersion));
  }
}

}  // namespace kv4r::viewer
