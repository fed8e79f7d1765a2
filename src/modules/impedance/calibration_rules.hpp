#pragma once
// The rules that derive the data of unmeasured range settings from measured
// ones before calibration data go to the instrument. A rule names its source
// traces: none leaves the target as measured, one copies that trace, three
// (a, b, c) give a·b/c point by point. Each rule marks what it did in the
// target's flags.

#include "modules/impedance/impedance_calibration.hpp"

#include <cstdint>
#include <vector>

namespace orvex::impedance {

// Bits ORed into CalibTrace::flags.
constexpr uint32_t flagShort4TCombined = 0x1;
constexpr uint32_t flagOpen4TCombined = 0x2;
constexpr uint32_t flagLoad4TCombined = 0x4;
constexpr uint32_t flagShort4TTaken = 0x10;
constexpr uint32_t flagOpen4TTaken = 0x20;
constexpr uint32_t flagLoad4TTaken = 0x40;
constexpr uint32_t flagShort2TCombined = 0x100;
constexpr uint32_t flagLoad2TCombined = 0x400;
// Both two-terminal rules mark a copied trace with this one bit; stored data
// and the instrument rely on it.
constexpr uint32_t flag2TTaken = 0x4000;

using TraceSources = std::vector<uint64_t>;

// Each throws OXException "Illegal calculation rule for impedance trace."
// when an index lies outside the trace list or a source array is shorter
// than the target's (nothing has changed then), and when the sources are
// neither none, one nor three (the first source's load pair and, for another
// trace, its data are taken over by then).
void calculateShort4T(CalibData& calibData, uint64_t target, const TraceSources& sources);
void calculateOpen4T(CalibData& calibData, uint64_t target, const TraceSources& sources);
void calculateLoad4T(CalibData& calibData, uint64_t target, const TraceSources& sources);
void calculateShort2T(CalibData& calibData, uint64_t target, const TraceSources& sources);
void calculateLoad2T(CalibData& calibData, uint64_t target, const TraceSources& sources);

}  // namespace orvex::impedance
