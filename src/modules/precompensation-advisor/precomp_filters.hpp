#pragma once
// The output precompensation filters of an AWG channel as the advisor
// models them: up to eight exponential filters, a high-pass compensation,
// a bounce (echo) compensation and a FIR filter. Every stage has a forward
// model, which reproduces what the instrument's fixed-point filter does to
// a wave (blocks of 8 samples, 18-bit coefficients), and the coefficients
// of its inverse, which applyLinearFilter runs as a rational filter. The
// realise* functions move a client's settings to the values the quantised
// filters can actually take.

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace orvex::precomp {

// Samples per processing block of the forward models, and the alternating
// states of the forward exponential model.
constexpr int64_t kBlockLength = 8;
constexpr int64_t kExponentialStateCount = 2;
constexpr std::size_t kExponentialStages = 8;
// The length every FIR coefficient list is brought to.
constexpr std::size_t kFirCoefficientCount = 40;

// A rational filter numerator(z^-1) / denominator(z^-1), coefficients in
// ascending powers of z^-1.
struct FilterCoefficients {
  std::vector<double> numerator;
  std::vector<double> denominator;
};

struct ExponentialStage {
  bool enabled = false;
  double timeConstant = 1e-6;
  double amplitude = 0.0;
};

// Everything the two chains and the latency read.
struct FilterSettings {
  double samplingFrequency = 2.4e9;
  std::array<ExponentialStage, kExponentialStages> exponentials{};
  bool highpassEnabled = false;
  double highpassTimeConstant = 1e-6;
  bool bounceEnabled = false;
  double bounceDelay = 5e-9;
  double bounceAmplitude = 0.0;
  bool firEnabled = false;
  std::vector<double> firCoefficients;
};

// An 18-bit signed mantissa m with a shift s of 17, 21, 25 or 29 chosen by
// the magnitude: m / 2^s, m rounded half away from zero and saturated to
// -131072 ... 131071. NaN stays NaN.
double quantizeCoefficient(double value);

// The reverse-direction pair (c0, c1) of an exponential: c0 the quantised
// per-sample gain of its low-pass, c1 its quantised amplitude factor.
std::pair<double, double> exponentialCoefficients(double timeConstant, double amplitude, double fs);
// The inverse of one exponential as numerator over denominator.
FilterCoefficients exponentialFilter(double timeConstant, double amplitude, double fs);
FilterCoefficients highpassFilter(double timeConstant, double fs);
// The echo delay in whole samples, rounded half away from zero; 0 for a
// negative or non-finite product.
uint64_t bounceSamples(double delay, double fs);
FilterCoefficients bounceFilter(double delay, double amplitude, double fs);
// Numerator [1], denominator the tap list: w[0..7] once, every further
// coefficient twice.
FilterCoefficients firFilter(const std::vector<double>& coefficients);

// Forward models, in place.
void simulateExponential(std::vector<double>& signal, double timeConstant, double amplitude, double fs);
void simulateHighpass(std::vector<double>& signal, double timeConstant, double fs);
void simulateBounce(std::vector<double>& signal, double delay, double amplitude, double fs);

// numerator / denominator over the signal, in place, from zero initial
// conditions. A leading denominator entry other than 0 and 1 normalises
// both lists; a leading 0 is taken as 1.
void applyLinearFilter(std::vector<double> denominator, std::vector<double> numerator,
                       std::vector<double>& signal);

// The wave as the AWG puts it out with these settings (high-pass, bounce,
// exponentials, FIR), and the response of a signal path they compensate
// (exponentials, high-pass, bounce, FIR, each inverted).
std::vector<double> forwardChain(std::vector<double> signal, const FilterSettings& settings);
std::vector<double> backwardChain(std::vector<double> signal, const FilterSettings& settings);

// Samples each enabled stage adds, by stage name: "base" (once, when any
// stage is on), "exponential" (per stage), "highpass", "bounce", "FIR".
const std::vector<std::pair<std::string, int32_t>>& latencyTable();
int64_t latencySamples(const FilterSettings& settings);

// Realisable settings at the rate fs.
struct RealisedExponential {
  double timeConstant;
  double amplitude;
};
RealisedExponential realiseExponential(double timeConstant, double amplitude, double fs);
// Within 2.083e-10 s ... 2.6844e8 / fs and quantised; NaN counts as 0.
double realiseHighpassTimeConstant(double timeConstant, double fs);
// A whole number of samples, 0 ... 248; NaN counts as 0.
double realiseBounceDelay(double delay, double fs);
// 40 entries, each within -4 ... 4 on a grid of 2^-15; NaN becomes 0.
std::vector<double> realiseFirCoefficients(std::vector<double> coefficients);

}  // namespace orvex::precomp
