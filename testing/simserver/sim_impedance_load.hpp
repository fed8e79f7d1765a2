#pragma once
// A load on the impedance analyser of a simulated instrument: a resistor in
// parallel with a capacitor, a short or an open, driven through a source
// resistance at the frequency of the channel's oscillator. The streamed
// impedance samples of channel 0 carry its impedance, and the channel's
// voltage and current demodulators carry the voltage across it and the
// current through it, so that a test can check what a sweep measured against
// the formula. The input ranges follow the instrument's ranging: set by hand,
// or chosen automatically from the signal, never below the minimum current
// range that a sweep's range stepping wrote.

#include "simserver/sim_node_tree.hpp"

#include <complex>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace orvex::simserver {

// Resistance of the source that drives the load (ohm).
constexpr double kSimSourceResistance = 50.0;

struct SimImpedanceLoad {
  enum class Kind { parallelRC, shortCircuit, open };
  Kind kind = Kind::parallelRC;
  // parallelRC: R (an infinite R leaves the capacitor alone) and C.
  // open: C is the stray capacitance across the open terminals; with 0 the
  // current is 0 and the impedance infinite.
  double resistance = 1e3;
  double capacitance = 1e-9;
  // Amplitude of the drive (V peak), also the records' drive field.
  double drive = 0.1;
  // The channel's voltage and current demodulators carry V and I; off,
  // they stream what they would without the load (the program's
  // instruments, whose demodulators look at their resonance).
  bool demodulators = true;

  static SimImpedanceLoad parallel(double resistance, double capacitance, double drive = 0.1);
  static SimImpedanceLoad shorted(double drive = 0.1);
  static SimImpedanceLoad openCircuit(double strayCapacitance = 1e-13, double drive = 0.1);

  // Y = 1/R + i 2 pi f C (infinite for a short).
  std::complex<double> admittance(double frequency) const;
  // Z = 1/Y; 0 for a short.
  std::complex<double> impedance(double frequency) const;
  // V = drive / (1 + Rs Y) across the load, I = V Y through it (a short:
  // V = 0, I = drive / Rs).
  std::complex<double> voltage(double frequency) const;
  std::complex<double> current(double frequency) const;
};

// The ranges the simulated inputs offer, ascending.
const std::vector<double>& simCurrentRanges();  // 1 nA ... 10 mA in decades
const std::vector<double>& simVoltageRanges();  // 1 mV ... 3 V

// The smallest range that holds `amplitude` and is not below `floor`; the
// largest range when none does.
double simPickRange(const std::vector<double>& ranges, double amplitude, double floor = 0.0);

// Flag bits of the simulated impedance records: the current or the voltage
// uses less than a thousandth of its input range.
constexpr uint32_t kSimCurrentUnderflow = 1u << 6;
constexpr uint32_t kSimVoltageUnderflow = 1u << 24;

// What impedance channel 0 of a device measures now.
struct SimImpedanceReading {
  double frequency = 0;  // of the channel's oscillator (imps/0/demod/oscselect)
  std::complex<double> impedance, voltage, current;
  double currentRange = 0, voltageRange = 0;
  uint32_t flags = 0;
};

// Reads the channel's settings from `tree` for `device` ("dev2301"):
// imps/0/demod/oscselect and oscs/<n>/freq; with imps/0/auto/inputrange 0
// the ranges are currins/0/range and sigins/0/range, otherwise they are
// chosen from the signal, the current range not below
// raw/currins/0/rangestep/minrange, and written to those two nodes (as the
// instrument shows its ranging). `changed` receives the nodes written with a
// new value.
SimImpedanceReading readImpedanceChannel(SimNodeTree& tree, const std::string& device,
                                         const SimImpedanceLoad& load,
                                         std::vector<std::string>* changed = nullptr);

// Rewrites freshly generated samples of `payload` with the load of their
// device, when `loads` (keyed by lower-case device name) has one: impedance
// samples of /<device>/imps/0/sample get realZ, imagZ, the frequency,
// phase 0, the flags, trigger 0, param0 = the current range, param1 = the
// voltage range, the drive and bias 0; with the load's `demodulators` set,
// demodulator samples of the channel's voltage and current demodulators (imps/0/voltage/demodselect and
// current/demodselect) get x + iy = V or I, its angle as the phase, and the
// oscillator frequency times the demodulator's harmonic (the load is seen
// without the demodulators' filter delay). Other payloads are
// left alone. Returns the nodes the instrument changed.
std::vector<std::string> applyImpedanceLoads(SimNodeTree& tree,
                                             const std::map<std::string, SimImpedanceLoad>& loads,
                                             std::vector<uint8_t>& payload);

}  // namespace orvex::simserver
