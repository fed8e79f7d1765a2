#pragma once
// The packed form in which the instrument takes calibration data: a
// little-endian document header with the record's texts, sweep and limits,
// then one block per trace with its ranges, declared loads and a table of
// 13 doubles per frequency point. Offsets inside are counted from the start.

#include "modules/impedance/impedance_calibration.hpp"

#include <cstdint>
#include <vector>

namespace orvex::impedance {

// Appends the form of `calibData` to `out` (nothing for a record without
// traces, which callers take as "no data"). Throws OXException, appending
// nothing, for a record the form cannot hold: more than 16 frequency-limit
// pairs in all (the header reserves room for 16), a data array shorter than
// its trace's grid, or a form of 4 GiB or more.
void writeCalibTraceBinary(const CalibData& calibData, std::vector<uint8_t>& out);

}  // namespace orvex::impedance
