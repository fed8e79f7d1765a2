#pragma once
// The PLL advisor's loop: a demodulator's phase-locked loop as a product of
// discrete-time transfer functions at the controller's sample rate (a fixed
// processing delay, the demodulator's low-pass stages, the PID controller
// and the oscillator that integrates frequency into phase), the record that
// the advisor's computations share, and the numeric routines run over the
// loop: values over frequency, the scan for the frequency where the closed
// loop falls below a level, and the phase margin.
//
// Loop units: phase counts in half cycles (the oscillator adds 2 f / fs per
// sample) and time in periods of the 14062500 Hz base clock.

#include <complex>
#include <cstdint>
#include <utility>
#include <vector>

namespace orvex::plladvisor {

constexpr double kBaseRate = 14062500.0;  // 1.8e9 / 128
// 10^(-3/20): the -3 dB level of the closed loop.
constexpr double kMinus3dBLevel = 0.7079457843841379;

// Client gains p, i, d and the loop's kp, ki, kd.
constexpr double kpFromP(double p) { return -180.0 * p; }
constexpr double kiFromI(double i) { return -180.0 * i / kBaseRate; }
constexpr double kdFromD(double d) { return -180.0 * d * kBaseRate; }
constexpr double pFromKp(double kp) { return kp / -180.0; }
constexpr double iFromKi(double ki) { return ki / -1.28e-5; }
constexpr double dFromKd(double kd) { return kd / -2.53125e9; }

// What the advisor module exchanges with its parameters and what the gain
// design and the response read and write.
struct PllWorkingCopy {
  double targetBandwidth = 10000.0;
  // long long: the integer parameters write these two directly.
  long long filterOrder = 1;
  double minStablePhaseMargin = 60.0;
  long long mode = 0;
  double q = 1000.0;
  double centerFrequency = 1.0e7;
  double demodBandwidth = 20000.0;
  double kp = 1.0;
  double ki = 0.0;
  double kd = 0.0;
  // 14062500 / 2^rateExponent once set.
  double rate = 0.0;
  int64_t rateExponent = 0;
  double pllBandwidth = 0.0;
  double phaseMargin = 0.0;
  double phaseMarginFrequency = 0.0;
  bool stable = false;
  std::vector<double> bodeGrid;
  std::vector<double> bodeReal;
  std::vector<double> bodeImag;
  int64_t state = 0;
};

// H(z) = (sum num[i] z^-i) / (sum den[i] z^-i); num and den of equal length
// wherever the routines below see them.
struct PllTransferFn {
  std::vector<double> num;
  std::vector<double> den;
  double sampleTime = 0.0;
};

// transferFn^power. A product is a list of factors; an empty one is 1.
struct PllFactor {
  PllTransferFn transferFn;
  uint64_t power = 1;
};
using PllProduct = std::vector<PllFactor>;

struct PllLoopModel {
  int64_t rateExponent = 0;
  double sampleRate = 0.0;
  PllTransferFn delay;
  PllTransferFn demodStage;
  PllTransferFn demodFilter;
  PllTransferFn controller;
  PllTransferFn oscillator;
  PllTransferFn openLoop;
  PllTransferFn closedLoop;
};

struct PllMarginResult {
  bool valid = false;
  std::vector<double> phaseMargins;
  std::vector<double> frequencies;
};

// The whole loop at fs = 14062500 / 2^rateExponent (rateExponent 0 to 7)
// with gains in loop units and the demodulator's -3 dB bandwidth in Hz.
// An order above 8 throws the demodulator filter's "Illegal order for
// demodulator.".
PllLoopModel buildPllLoopModel(uint64_t order, int64_t rateExponent, double p, double i, double d,
                               double demodBandwidth);

// Pads the shorter list with leading zeros, then drops the positions where
// both are exactly 0, first at the end, then at the front.
void balancePolynomials(PllTransferFn& fn);

// num(z) / den(z) for equal-length lists; exact zeros at either end are
// taken out as a power of z, and |z| > 1 is evaluated in 1/z.
std::complex<double> evalPllRational(const std::vector<double>& num, const std::vector<double>& den,
                                     std::complex<double> z);

std::complex<double> pllValueAt(double frequency, const PllTransferFn& fn);
std::vector<std::complex<double>> pllResponse(const PllTransferFn& fn,
                                              const std::vector<double>& frequencies);
// Degrees, principal values.
std::vector<double> phaseDegrees(const std::vector<std::complex<double>>& values);
std::vector<double> magnitudeDb(const std::vector<std::complex<double>>& values);

// Linear magnitude and phase in radians of the product, per frequency; the
// phase is the sum of each factor's principal value times its power.
void productResponse(const PllProduct& product, const std::vector<double>& frequencies,
                     std::vector<double>& magnitude, std::vector<double>& phase);

// The product's value at one frequency, rebuilt from its magnitude and
// summed phase as productResponse has them.
std::complex<double> productValueAt(double frequency, const PllProduct& product);

// The first frequency (1e-4 Hz to about 1e6 Hz, found to about 1e-4 Hz by
// scans of shrinking step) where |L / (1 + L)| of the product L is below
// `level`.
double closedLoopCrossing(double level, const PllProduct& product);
// The same scan on |H| of one transfer function.
double singleCrossing(double level, const PllTransferFn& fn);

// The phase margin at the frequency where the closed loop's magnitude
// crosses 1; always exactly one margin.
PllMarginResult productPhaseMargin(const PllProduct& product);

}  // namespace orvex::plladvisor
