// The baseline of the live decode: the same frames decoded from memory by TurboJPEG, nothing else.
#pragma once

#include <cstdint>
#include <vector>

namespace kv4r::bench {

using Frames = std::vector<std::vector<std::uint8_t>>;

// The first `count` pictures that 127.0.0.1:`port`/mjpeg?camera=`camera` serves (kv4r_sim's
// records: JPEG files), read with a plain socket; empty on failure or after 10 s.
[[nodiscard]] Frames fetchMjpegParts(int port, int camera, int count);

// CPU seconds of the calling thread per frame, decoding `frames` in turn from memory into one
// bottom-up BGR picture (the picture the live view makes) for at least `min_cpu_s`; 0 on failure.
[[nodiscard]] double plainDecodeCpuPerFrame(const Frames& frames, double min_cpu_s);

}  // namespace kv4r::bench
