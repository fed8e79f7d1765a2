#pragma once
// The text form of calibration data, in which users keep their compensation
// files: one JSON object with a "HEADER" and a "TRACES" list, upper-case
// keys, and numbers with 8 significant digits in a fixed layout that files
// already saved rely on.

#include "modules/impedance/impedance_calibration.hpp"

#include <string>
#include <string_view>

namespace orvex::impedance {

// Replaces `out` with the text. Throws OXException, leaving `out` as it was,
// when the mode or an input number has no text form. A data array holding a
// value with a NaN real part is left out; any other non-finite number is
// written as null, which JSON has in place of NaN and infinities.
void writeCalibTraceJSON(const CalibData& calibData, std::string& out);

// Fills `calibData` from a text written by writeCalibTraceJSON or by hand.
// An empty text, and a text that is no JSON (the parser's error is logged),
// leave the record alone. Otherwise its traces are replaced by the complete
// traces of the text and its header by the text's header. A value that does
// not convert throws boost::property_tree::ptree_bad_data; internal
// calibration data of another device than `deviceId` and an unknown input
// name throw OXException. What was read before the failure stays.
void parseCalibTraceJSON(CalibData& calibData, std::string_view text, const std::string& deviceId);

}  // namespace orvex::impedance
