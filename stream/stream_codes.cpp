/*
 * Maps result codes to short names for traces. Every value of 0 or above reads "ok".
 */
#include "stream/stream_codes.h"

namespace kv4r::stream {

const char* streamCodeName(StreamCode code) {
  if (code >= 0) return "ok";
  // The frame aliases equal query codes, so -2 reads "query failed".
  switch (code) {
    case kStreamFailed:
      return "failed";
    case kQueryFailed:
      return "query failed";
    case kQueryTooLarge:
      return "answer too large";
    case kQueryNoBuffer:
      return "no output buffer";
    case kFrameBadPartHeader:
      return "bad part header";
    case kFrameUnauthorized:
      return "login refused";
    case kFrameNoBoundary:
      return "no boundary";
    default:
      return "unknown code";
  }
}

}  // namespace kv4r::stream
