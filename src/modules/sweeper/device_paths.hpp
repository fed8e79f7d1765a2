#pragma once
// The device-relative node paths of oscillator frequencies, synthesizer
// centre frequencies and RF path switches: built from an index and read
// back into one.

#include "modules/sweeper/relative_node_path.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace orvex::detail {

enum RfSignalKind : uint32_t { rfSignalInput = 0, rfSignalOutput = 1 };

// "oscs/<index>/freq".
RelativeNodePath oscillatorFrequencyPath(const std::string& index);
// "synthesizers/<index>/centerfreq".
RelativeNodePath centerFrequencyPath(const std::string& index);
// "sigins/<index>/rfpath" or "sigouts/<index>/rfpath"; another kind raises
// OXException "Unknown RF mode signal.".
RelativeNodePath toString(uint32_t signalKind, const std::string& index);

// The one-digit index of a whole path of the form; nothing otherwise. The
// oscillator form ignores letter case, the other two do not.
std::optional<uint64_t> oscillatorIndexFromPath(const RelativeNodePath& path);
std::optional<uint64_t> synthesizerIndexFromPath(const RelativeNodePath& path);
// The same index for an input and an output.
std::optional<uint64_t> rfPathIndexFromPath(const RelativeNodePath& path);

}  // namespace orvex::detail
