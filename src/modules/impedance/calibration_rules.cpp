#include "modules/impedance/calibration_rules.hpp"

#include "utils/exceptions/exceptions.hpp"
#include "utils/numeric/complex_arithmetic.hpp"

#include <initializer_list>

namespace orvex::impedance {

namespace {

using Data = std::vector<Complex> CalibTrace::*;

struct Rule {
  DoublePair CalibTrace::*loadPair;
  bool takesFrequency;
  std::initializer_list<Data> takenData;
  Data combinedData;
  uint32_t combinedBit;
  uint32_t takenBit;
};

[[noreturn]] void illegalRule() { OX_THROW(OXException("Illegal calculation rule for impedance trace.")); }

void applyRule(const Rule& rule, CalibData& calibData, uint64_t target, const TraceSources& sources) {
  if (sources.empty()) return;
  auto& traces = calibData.traces;
  const uint64_t count = traces.size();
  if (target >= count) illegalRule();
  for (uint64_t source : sources) {
    if (source >= count) illegalRule();
  }
  CalibTrace& t = traces[target];
  const CalibTrace& first = traces[sources[0]];
  if (sources.size() == 3) {
    // Every point of the combined array reads both quotient sources.
    const size_t points = (sources[0] == target ? t.*rule.combinedData : first.*rule.combinedData).size();
    if ((traces[sources[1]].*rule.combinedData).size() < points ||
        (traces[sources[2]].*rule.combinedData).size() < points) {
      illegalRule();
    }
  }

  t.*rule.loadPair = first.*rule.loadPair;
  if (sources[0] != target) {
    if (rule.takesFrequency) t.frequency = first.frequency;
    for (Data data : rule.takenData) t.*data = first.*data;
  }
  if (sources.size() == 3) {
    t.flags |= rule.combinedBit;
    std::vector<Complex>& values = t.*rule.combinedData;
    const std::vector<Complex>& numerator = traces[sources[1]].*rule.combinedData;
    const std::vector<Complex>& denominator = traces[sources[2]].*rule.combinedData;
    for (size_t i = 0; i < values.size(); ++i) {
      values[i] = complexMultiply(values[i], complexDivide(numerator[i], denominator[i]));
    }
  } else if (sources.size() == 1) {
    t.flags |= rule.takenBit;
  } else {
    illegalRule();
  }
}

}  // namespace

void calculateShort4T(CalibData& calibData, uint64_t target, const TraceSources& sources) {
  applyRule({&CalibTrace::shortRL,
             true,
             {&CalibTrace::shortData, &CalibTrace::commonMode},
             &CalibTrace::shortData,
             flagShort4TCombined,
             flagShort4TTaken},
            calibData, target, sources);
}

void calculateOpen4T(CalibData& calibData, uint64_t target, const TraceSources& sources) {
  applyRule({&CalibTrace::openRC,
             true,
             {&CalibTrace::open},
             &CalibTrace::open,
             flagOpen4TCombined,
             flagOpen4TTaken},
            calibData, target, sources);
}

void calculateLoad4T(CalibData& calibData, uint64_t target, const TraceSources& sources) {
  applyRule({&CalibTrace::loadRC,
             true,
             {&CalibTrace::load},
             &CalibTrace::load,
             flagLoad4TCombined,
             flagLoad4TTaken},
            calibData, target, sources);
}

void calculateShort2T(CalibData& calibData, uint64_t target, const TraceSources& sources) {
  applyRule({&CalibTrace::short2TRL,
             false,
             {&CalibTrace::short2Pt},
             &CalibTrace::short2Pt,
             flagShort2TCombined,
             flag2TTaken},
            calibData, target, sources);
}

void calculateLoad2T(CalibData& calibData, uint64_t target, const TraceSources& sources) {
  applyRule({&CalibTrace::load2TRC,
             false,
             {&CalibTrace::load2Pt},
             &CalibTrace::load2Pt,
             flagLoad2TCombined,
             flag2TTaken},
            calibData, target, sources);
}

}  // namespace orvex::impedance
