/*
 * Computes what a simple electrical load would show on impedance channel 0 and writes it over
 * samples that were already generated. applyImpedanceLoads finds the device and node from the
 * payload's path, takes one reading through readImpedanceChannel and puts it into each record. The
 * reading takes its frequency and ranging settings from the node tree and its values from the
 * load's formulas. With automatic ranging, taking a reading also writes the chosen ranges to the
 * tree, and those paths travel back to the caller.
 */
#include "simserver/sim_impedance_load.hpp"

#include "simserver/sim_messages.hpp"
#include "simserver/sim_streams.hpp"

#include <cmath>
#include <limits>

namespace orvex::simserver {

namespace {

constexpr double kTwoPi = 6.283185307179586;
// A signal below this share of its range underflows.
constexpr double kUnderflowShare = 1e-3;
// Ranges are compared with this tolerance, so that a minimum written as
// 1e-5 admits the range 1e-5 however both were rounded.
constexpr double kRangeTolerance = 1e-9;

// Integer and double nodes both count as numbers; a missing node or one of another kind gives the
// fallback, so callers need not create every setting.
double numberAt(const SimNodeTree& tree, const std::string& path, double fallback) {
  const auto v = tree.get(path);
  if (!v) return fallback;
  if (v->kind == SimValue::Kind::Integer) return static_cast<double>(v->i);
  if (v->kind == SimValue::Kind::Double) return v->d;
  return fallback;
}

// Writes `value` into an existing double node when it differs.
void showValue(SimNodeTree& tree, const std::string& path, double value, std::vector<std::string>* changed) {
  const auto v = tree.get(path);
  // A missing node is not created and an integer node is not converted. Skipping an equal value
  // keeps `changed` to real changes.
  if (!v || v->kind != SimValue::Kind::Double || v->d == value) return;
  tree.assignNumber(path, value, 0, false);
  if (changed) changed->push_back(path);
}

// "/dev2301/imps/0/sample" -> {"dev2301", "imps", "0", "sample"}.
std::vector<std::string> pathParts(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t at = 0;
  while (at < path.size()) {
    if (path[at] == '/') {
      ++at;
      continue;
    }
    // The last part has no slash after it, so find returns npos and the minimum cuts it to the end
    // of the path. Repeated slashes are skipped and give no empty parts.
    const std::size_t end = std::min(path.find('/', at), path.size());
    parts.push_back(path.substr(at, end - at));
    at = end;
  }
  return parts;
}

}  // namespace

SimImpedanceLoad SimImpedanceLoad::parallel(double resistance, double capacitance, double drive) {
  return SimImpedanceLoad{Kind::parallelRC, resistance, capacitance, drive};
}

SimImpedanceLoad SimImpedanceLoad::shorted(double drive) {
  return SimImpedanceLoad{Kind::shortCircuit, 0.0, 0.0, drive};
}

SimImpedanceLoad SimImpedanceLoad::openCircuit(double strayCapacitance, double drive) {
  return SimImpedanceLoad{Kind::open, std::numeric_limits<double>::infinity(), strayCapacitance, drive};
}

std::complex<double> SimImpedanceLoad::admittance(double frequency) const {
  if (kind == Kind::shortCircuit) return {std::numeric_limits<double>::infinity(), 0.0};
  // An open ignores `resistance`, while an infinite R of a parallelRC gives 1/R = 0 by itself.
  const double conductance = kind == Kind::open ? 0.0 : 1.0 / resistance;
  return {conductance, kTwoPi * frequency * capacitance};
}

std::complex<double> SimImpedanceLoad::impedance(double frequency) const {
  if (kind == Kind::shortCircuit) return 0.0;
  const std::complex<double> y = admittance(frequency);
  // Y is 0 for an open without stray capacitance, and for a load without conductance at frequency
  // 0. Complex division by zero can yield not-a-number parts, so the infinity is returned
  // explicitly.
  if (y == 0.0) return {std::numeric_limits<double>::infinity(), 0.0};
  return 1.0 / y;
}

std::complex<double> SimImpedanceLoad::voltage(double frequency) const {
  if (kind == Kind::shortCircuit) return 0.0;
  // For 1 kOhm at frequency 0 and a drive of 0.1, Y is 0.001, the divisor 1 + 50 * 0.001 = 1.05,
  // and V about 0.0952.
  return drive / (1.0 + kSimSourceResistance * admittance(frequency));
}

std::complex<double> SimImpedanceLoad::current(double frequency) const {
  // A short needs its own formula, because V * Y would be 0 times infinity. A drive of 0.1 gives
  // 0.1 / 50 = 2 mA.
  if (kind == Kind::shortCircuit) return drive / kSimSourceResistance;
  return voltage(frequency) * admittance(frequency);
}

const std::vector<double>& simCurrentRanges() {
  static const std::vector<double> ranges{1e-9, 1e-8, 1e-7, 1e-6, 1e-5, 1e-4, 1e-3, 1e-2};
  return ranges;
}

const std::vector<double>& simVoltageRanges() {
  static const std::vector<double> ranges{1e-3, 1e-2, 1e-1, 1.0, 3.0};
  return ranges;
}

double simPickRange(const std::vector<double>& ranges, double amplitude, double floor) {
  // The first match is the smallest only because the ranges ascend, and the list must not be empty
  // for back() to be valid. The tolerance loosens the floor alone. An amplitude of 9.52e-5 picks
  // 1e-4, but with a floor of 1e-3 it picks 1e-3.
  for (const double range : ranges) {
    if (range * (1 + kRangeTolerance) >= floor && range >= amplitude) return range;
  }
  return ranges.back();
}

SimImpedanceReading readImpedanceChannel(SimNodeTree& tree, const std::string& device,
                                         const SimImpedanceLoad& load, std::vector<std::string>* changed) {
  const std::string d = "/" + lowerCopy(device);
  SimImpedanceReading reading;
  const auto oscillator = static_cast<int64_t>(numberAt(tree, d + "/imps/0/demod/oscselect", 0));
  reading.frequency = numberAt(tree, d + "/oscs/" + std::to_string(oscillator) + "/freq", 0);
  reading.impedance = load.impedance(reading.frequency);
  reading.voltage = load.voltage(reading.frequency);
  reading.current = load.current(reading.frequency);
  const bool automatic = numberAt(tree, d + "/imps/0/auto/inputrange", 0) != 0;
  // Without the inputrange node the channel counts as set by hand, and a missing range node then
  // reads as the largest range.
  if (automatic) {
    const double floor = numberAt(tree, d + "/raw/currins/0/rangestep/minrange", 0);
    reading.currentRange = simPickRange(simCurrentRanges(), std::abs(reading.current), floor);
    reading.voltageRange = simPickRange(simVoltageRanges(), std::abs(reading.voltage));
    showValue(tree, d + "/currins/0/range", reading.currentRange, changed);
    showValue(tree, d + "/sigins/0/range", reading.voltageRange, changed);
  } else {
    reading.currentRange = numberAt(tree, d + "/currins/0/range", simCurrentRanges().back());
    reading.voltageRange = numberAt(tree, d + "/sigins/0/range", simVoltageRanges().back());
  }
  // The comparison is strict and uses the range in effect, so a minimum range can raise the flag:
  // at 1e-3 a current below 1e-6 underflows. A short has V = 0 and sets the voltage flag even on
  // the smallest range.
  if (std::abs(reading.current) < kUnderflowShare * reading.currentRange)
    reading.flags |= kSimCurrentUnderflow;
  if (std::abs(reading.voltage) < kUnderflowShare * reading.voltageRange)
    reading.flags |= kSimVoltageUnderflow;
  return reading;
}

std::vector<std::string> applyImpedanceLoads(SimNodeTree& tree,
                                             const std::map<std::string, SimImpedanceLoad>& loads,
                                             std::vector<uint8_t>& payload) {
  std::vector<std::string> changed;
  if (loads.empty()) return changed;
  const SamplePayloadView view = viewSamplePayload(payload);
  if (view.valueType != kVtImpedance && view.valueType != kVtDemod) return changed;
  const std::vector<std::string> parts = pathParts(lowerCopy(view.path));
  if (parts.size() != 4 || parts[3] != "sample") return changed;
  const auto load = loads.find(parts[0]);
  if (load == loads.end()) return changed;
  const std::string d = "/" + parts[0];
  if (view.valueType == kVtImpedance) {
    if (parts[1] != "imps" || parts[2] != "0") return changed;
    const SimImpedanceReading r = readImpedanceChannel(tree, parts[0], load->second, &changed);
    // Records are 80 bytes apart, so record 2 starts 160 bytes after recordsAt. They share one
    // reading, and the first 8 bytes of each stay as generated.
    for (uint32_t n = 0; n < view.count; ++n) {
      const std::size_t at = view.recordsAt + static_cast<std::size_t>(n) * 80;
      putPayloadF64(payload, at + 8, r.impedance.real());
      putPayloadF64(payload, at + 16, r.impedance.imag());
      putPayloadF64(payload, at + 24, r.frequency);
      putPayloadF64(payload, at + 32, 0.0);
      putPayloadU32(payload, at + 40, r.flags);
      putPayloadU32(payload, at + 44, 0);
      putPayloadF64(payload, at + 48, r.currentRange);
      putPayloadF64(payload, at + 56, r.voltageRange);
      putPayloadF64(payload, at + 64, load->second.drive);
      putPayloadF64(payload, at + 72, 0.0);
    }
    return changed;
  }
  if (parts[1] != "demods" || !load->second.demodulators) return changed;
  const std::string demod = parts[2];
  const auto selected = [&](const char* side) {
    const auto v = tree.get(d + "/imps/0/" + side + "/demodselect");
    // The node's number is compared as text with the path part, so demodselect 1 matches
    // "demods/1"; a missing or non-integer node selects nothing.
    return v && v->kind == SimValue::Kind::Integer && std::to_string(v->i) == demod;
  };
  const bool isVoltage = selected("voltage");
  const bool isCurrent = selected("current");
  if (!isVoltage && !isCurrent) return changed;
  const SimImpedanceReading r = readImpedanceChannel(tree, parts[0], load->second, &changed);
  // The current wins when both sides select the same demodulator.
  const std::complex<double> value = isCurrent ? r.current : r.voltage;
  const double harmonic = numberAt(tree, d + "/demods/" + demod + "/harmonic", 1);
  for (uint32_t n = 0; n < view.count; ++n) {
    // These records are 64 bytes apart; only bytes 8 to 39 are rewritten.
    const std::size_t at = view.recordsAt + static_cast<std::size_t>(n) * 64;
    putPayloadF64(payload, at + 8, value.real());
    putPayloadF64(payload, at + 16, value.imag());
    putPayloadF64(payload, at + 24, r.frequency * harmonic);
    putPayloadF64(payload, at + 32, std::arg(value));
  }
  return changed;
}

}  // namespace orvex::simserver
