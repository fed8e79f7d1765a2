// User compensation files: the JSON text of impedance calibration data. The
// reader's stated refusals are the property tree's conversion error and the
// library's exceptions; nothing else may leave it. Whatever it keeps is
// complete (every data array as long as the grid, ranges present,
// interpolators fitted) and can be written and read again without losing a
// trace.

#include "modules/impedance/calibration_json.hpp"

#include "fuzz_support.hpp"

#include <boost/property_tree/exceptions.hpp>

#include <string>

namespace {

using orvex::impedance::CalibData;
using orvex::impedance::CalibTrace;

bool parse(CalibData& data, const std::string& text) {
  try {
    return orvex::fuzz::refusedOrDone([&] { orvex::impedance::parseCalibTraceJSON(data, text, "dev3001"); });
  } catch (const boost::property_tree::ptree_bad_data&) {
    return false;
  }
}

void checkComplete(const CalibTrace& t) {
  const size_t n = t.frequency.size();
  OX_FUZZ_CHECK(n != 0);
  OX_FUZZ_CHECK(!t.voltageRanges.empty() && !t.currentRanges.empty());
  for (const auto* data : {&t.shortData, &t.open, &t.load, &t.commonMode, &t.short2Pt, &t.load2Pt}) {
    OX_FUZZ_CHECK(data->size() == n);
  }
  OX_FUZZ_CHECK(t.shortInterpolator.slopes.size() == (n >= 2 ? n : 0));
  OX_FUZZ_CHECK(t.load2PtInterpolator.cubicCoefficients.size() == (n >= 2 ? n - 1 : 0));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  CalibData calib;
  if (!parse(calib, text)) return 0;
  for (const CalibTrace& t : calib.traces) checkComplete(t);

  // What was read has text forms for its mode and inputs, so it writes.
  std::string written;
  OX_FUZZ_CHECK(orvex::fuzz::refusedOrDone([&] { orvex::impedance::writeCalibTraceJSON(calib, written); }));
  CalibData again;
  // Rounding to 8 digits may push a float just past its range (the
  // conversion error then); any trace read back must be complete, and none
  // may be lost.
  if (parse(again, written)) {
    OX_FUZZ_CHECK(again.traces.size() == calib.traces.size());
    for (const CalibTrace& t : again.traces) checkComplete(t);
  }
  return 0;
}
