/*
 * Turns a device type string into the delays, bandwidths, rate limits and selector tables that a
 * record holds for its instrument family. setDeviceType picks one of four constant value sets and
 * copies it into the record; the two getters then translate a PID's input or output selector
 * through the copied maps. Their answers therefore depend on the last setDeviceType call, and the
 * same selector can give different kinds on different families.
 */
#include "modules/pid-advisor/pid_device_record.hpp"

#include "logging/logging.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <boost/algorithm/string/predicate.hpp>

#include <locale>
#include <string>

namespace orvex::pidadvisor {

using logging::Severity;

namespace {

// The sets below fill this struct by position, so the field order is part of their meaning:
// swapping two doubles here would still compile and silently exchange their values.
struct FamilyValues {
  double auxInputDelay;
  double auxInputBandwidth;
  double auxOutputDelay;
  double auxOutputBandwidth;
  double inputDelay;
  double demodulatorDelay;
  double outputDelay;
  double harmonicOutputDelay;
  double maxDerivativeBandwidth;
  double maxPidRate;
  double maxSignalFrequency;
  bool invertPhase;
  std::map<int64_t, int32_t> inputKinds;
  std::map<int64_t, int32_t> outputKinds;
};

// The families' values are made at load and never destroyed: the library's
// threads may still read them as the process exits.
const FamilyValues& kVrx =
    *new const FamilyValues{1e-06,
                            100000.0,
                            1.1e-06,
                            7000000.0,
                            2e-07,
                            1.2e-06,
                            2e-07,
                            1.6e-07,
                            14000000.0,
                            14062500.0,
                            600000000.0,
                            true,
                            {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 1}, {5, 2}, {6, 8}, {7, 9}},
                            {{0, 0}, {1, 0}, {2, 1}, {3, 2}, {5, 3}, {7, 4}, {11, 0}}};

// Output selectors 1 and 11, which the set above accepts, have no entry here and are refused.
const FamilyValues& kNp =
    *new const FamilyValues{8e-07,
                            5000000.0,
                            4e-06,
                            120000.0,
                            2.5e-07,
                            8.5e-07,
                            5e-07,
                            3.1e-07,
                            4280000.0,
                            15000000.0 / 7.0,
                            5000000.0,
                            true,
                            {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 1}, {5, 2}, {6, 8}, {7, 9}},
                            {{0, 0}, {2, 1}, {3, 2}, {5, 3}, {7, 4}}};

// The one set with invertPhase false. It accepts just input selector 3 and output selector 0.
const FamilyValues& kKt2Pll = *new const FamilyValues{
    4.89e-06, 100000.0,  1.1e-06,           200000.0,   1.01e-07, 1.533e-06, 2e-06,
    2e-07,    1000000.0, 35000000.0 / 19.0, 50000000.0, false,    {{3, 0}},  {{0, 1}}};

// Also serves the type "DEFAULT". Input selector 6 means kind 3 here but kind 8 in the first two
// sets.
const FamilyValues& kKt2 = *new const FamilyValues{
    1e-06,
    100000.0,
    1.1e-06,
    200000.0,
    2e-07,
    4.8e-06,
    2e-06,
    3e-07,
    1000000.0,
    426000.0,
    50000000.0,
    true,
    {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 1}, {5, 2}, {6, 3}, {7, 4}, {8, 5}, {9, 6}, {10, 7}},
    {{0, 0}, {1, 0}, {2, 1}, {3, 3}, {4, 5}}};

// The VRX and NP prefixes are case-sensitive, while the KT2 and DEFAULT comparisons ignore case.
// Null means that no family matched.
const FamilyValues* familyOf(const std::string& type) {
  const std::locale locale;
  if (boost::algorithm::starts_with(type, "VRX")) return &kVrx;
  if (boost::algorithm::starts_with(type, "NP")) return &kNp;
  // Must precede the KT2 prefix test, which would also match "KT2PLL" and return the wrong set.
  if (boost::algorithm::iequals(type, "KT2PLL", locale)) return &kKt2Pll;
  if (boost::algorithm::istarts_with(type, "KT2", locale)) return &kKt2;
  if (boost::algorithm::iequals(type, "DEFAULT", locale)) return &kKt2;
  return nullptr;
}

int32_t lookUp(const std::map<int64_t, int32_t>& kinds, int64_t selector, const char* direction,
               const std::string& typeName) {
  // find leaves the map untouched and tells a missing selector apart from kind 0, which is a valid
  // result.
  const auto it = kinds.find(selector);
  if (it == kinds.end())
    OX_THROW(OXException("Invalid or not yet supported pid " + std::string(direction) + " signal index " +
                         std::to_string(selector) + " for device type " + typeName + "."));
  return it->second;
}

}  // namespace

void PidDeviceRecord::setDeviceType(const std::string& type) {
  // The name is stored and the maps emptied before the match, so after a refused type both getters
  // throw for every selector and name that type. The numeric fields change only once a family is
  // found.
  typeName = type;
  inputKinds.clear();
  outputKinds.clear();
  const FamilyValues* family = familyOf(type);
  if (family == nullptr) {
    OX_LOG(Severity::error) << "Device has unknown device type '" << type << "'.";
    OX_THROW(OXAPIException("Unknown device type."));
  }
  auxInputDelay = family->auxInputDelay;
  auxInputBandwidth = family->auxInputBandwidth;
  auxOutputDelay = family->auxOutputDelay;
  auxOutputBandwidth = family->auxOutputBandwidth;
  inputDelay = family->inputDelay;
  demodulatorDelay = family->demodulatorDelay;
  outputDelay = family->outputDelay;
  harmonicOutputDelay = family->harmonicOutputDelay;
  maxDerivativeBandwidth = family->maxDerivativeBandwidth;
  maxPidRate = family->maxPidRate;
  maxSignalFrequency = family->maxSignalFrequency;
  invertPhase = family->invertPhase;
  inputKinds = family->inputKinds;
  outputKinds = family->outputKinds;
}

int32_t PidDeviceRecord::getInputSignalType(int64_t selector) const {
  return lookUp(inputKinds, selector, "input", typeName);
}

// With a VRX type, selector 7 gives kind 4, while selector 4 has no entry and throws OXException.
int32_t PidDeviceRecord::getOutputSignalType(int64_t selector) const {
  return lookUp(outputKinds, selector, "output", typeName);
}

}  // namespace orvex::pidadvisor
