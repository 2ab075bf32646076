// Records spoilt on purpose, for the faults that test how clients treat damaged pictures: one cut
// before its end marker, one whose entropy-coded data loses its middle. Both keep their record
// length field in step with their size, as a server that damages a picture would.
#pragma once

#include <cstdint>
#include <vector>

namespace kv4r::sim {

// `record` without its final end marker (unchanged when it does not end with one).
[[nodiscard]] std::vector<std::uint8_t> withoutEndMarker(const std::vector<std::uint8_t>& record);

// `record` with the middle third of its scan data taken out, the end marker kept (unchanged when it
// holds no scan).
[[nodiscard]] std::vector<std::uint8_t> withCutScan(const std::vector<std::uint8_t>& record);

}  // namespace kv4r::sim
