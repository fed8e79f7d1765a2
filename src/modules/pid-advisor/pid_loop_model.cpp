/*
 * Turns a device record and advisor settings into five transfer functions, one for each block of
 * the ring, when the model is constructed. While the blocks are built, the input, demodulator and
 * DUT steps also feed the summary of time constants and integrators that the gain fit reads. The
 * path functions then pick block indices between two points of the ring and multiply those blocks.
 * The model works on its own copies of record and settings.
 */
#include "modules/pid-advisor/pid_loop_model.hpp"

#include "utils/exceptions/exceptions.hpp"

#include <cmath>
#include <string>
#include <utility>

namespace orvex::pidadvisor {

using control::Polynomial;
using control::TransferFn;
using control::TransferFnProperties;

namespace {

constexpr double kPi = 3.14159265358979323846;
// Damping of the instrument's own second-order stages.
constexpr double kStageDamping = 0.706;
// Stands in for a centre frequency of 0 or below, which would divide by zero.
constexpr double kSmallestCentreFrequency = 1e-06;

// Coefficients run from the highest power of s down, so {tau, 1.0} means tau * s + 1. The dead
// time is kept as a property beside the polynomials and not as part of them.
TransferFn block(Polynomial num, Polynomial den, double delay, const char* name) {
  TransferFnProperties props;
  props.delay = delay;
  props.name = name;
  return TransferFn(std::move(num), std::move(den), std::move(props));
}

// w^2 / (s^2 + 2 * damping * w * s + w^2), which has a gain of 1 at low frequencies.
TransferFn secondOrderLowPass(double bandwidth, double delay, const char* name) {
  const double w = 2.0 * kPi * bandwidth;
  return block({w * w}, {1.0, 2.0 * kStageDamping * w, w * w}, delay, name);
}

}  // namespace

// The dominant time constant starts at that of the highest signal frequency, about 0.27 ns for 600
// MHz, so it is above zero even when no stage enters a slower one.
PidLoopModel::PidLoopModel(const PidDeviceRecord& deviceRecord, const PidAdvisorSettings& advisorSettings)
    : device(deviceRecord),
      settings(advisorSettings),
      dominantTimeConstant(1.0 / (2.0 * kPi * deviceRecord.maxSignalFrequency)) {
  const int32_t inputKind = device.getInputSignalType(settings.deviceInput);
  // The DUT has to come last: a new dominant time constant resets the integrator count, so a stage
  // entered after the DUT could wipe out the DUT's integrator.
  buildInput(inputKind);
  buildDemodulator(inputKind);
  buildPid();
  buildOutput(device.getOutputSignalType(settings.deviceOutput));
  buildDut();
}

void PidLoopModel::enterTimeConstant(double tau, int64_t order) {
  sumTimeConstants += tau;
  // On a tie the earlier stage stays dominant. A demodulator of order 4 with 1 ms followed by a
  // DUT with 0.1 ms adds 1.1 ms to the sum and leaves 1 ms and order 4 as dominant.
  if (tau > dominantTimeConstant) {
    dominantTimeConstant = tau;
    dominantOrder = order;
    integratorCount = 0;
  }
}

void PidLoopModel::buildInput(int32_t inputKind) {
  if (inputKind == 1) {
    blocks_[kInputBlock] = secondOrderLowPass(device.auxInputBandwidth, device.auxInputDelay, "Input");
    // Adds to the sum only and does not compete for dominance; 100 kHz adds about 1.6 us.
    sumTimeConstants += 1.0 / (2.0 * kPi * device.auxInputBandwidth);
  } else {
    blocks_[kInputBlock] = block({1.0}, {1.0}, device.inputDelay, "Input");
  }
}

void PidLoopModel::buildDemodulator(int32_t inputKind) {
  if (inputKind == 1) {
    // This kind of input bypasses the demodulator, but the ring keeps its five places, so a block
    // with gain 1 and no delay fills the gap.
    blocks_[kDemodulatorBlock] = block({1.0}, {1.0}, 0.0, "Demodulator");
    return;
  }
  const int64_t order = settings.demodOrder;
  // The parameter's range keeps the order at 0 or above; a negative one from
  // a record filled by hand would raise the stage to a power near 2^64.
  if (order < 0) OX_THROW(OXException("Illegal order for demodulator."));
  // Every stage takes its share so that the whole filter passes 2^-0.5 of the
  // amplitude; the phase output carries no such factor.
  const double gain = settings.deviceInput == 3 ? 1.0 : std::pow(2.0, -0.5 / static_cast<double>(order));
  TransferFn stage({gain}, {settings.demodTimeConstant, 1.0}, TransferFnProperties{});
  control::power(stage, static_cast<uint64_t>(order));
  // Set after the power is taken, so that the demodulator's delay counts once for the whole filter
  // and not once per stage.
  stage.properties.delay = device.demodulatorDelay;
  stage.properties.name = "Demodulator";
  blocks_[kDemodulatorBlock] = std::move(stage);
  enterTimeConstant(settings.demodTimeConstant, order);
}

void PidLoopModel::buildPid() {
  // The floor keeps tauD above zero, and with it the denominator at second order, so that the
  // derivative part stays realisable. A bandwidth of 14 MHz gives about 11.4 ns.
  const double derivativeFloor = 1.0 / (2.0 * kPi * device.maxDerivativeBandwidth);
  const double tauD =
      derivativeFloor > settings.pidDLimitTimeConstant ? derivativeFloor : settings.pidDLimitTimeConstant;
  const double p = settings.pidP;
  const double i = settings.pidI;
  const double d = settings.pidD;
  // P + I / s + D * s / (tauD * s + 1) brought to the common denominator tauD * s^2 + s. The dead
  // time is half a period of the PID rate, about 36 ns at 14.0625 MHz.
  blocks_[kPidBlock] =
      block({tauD * p + d, p + i * tauD, i}, {tauD, 1.0, 0.0}, 0.5 / settings.pidRate, "PID");
}

void PidLoopModel::buildOutput(int32_t outputKind) {
  const double harmonic = static_cast<double>(settings.demodHarmonic);
  const double harmonicDelay = device.harmonicOutputDelay + device.outputDelay;
  switch (outputKind) {
    case 0:
    case 4:
      blocks_[kOutputBlock] = block({1.0}, {1.0}, device.outputDelay, "Output");
      break;
    case 3:
      blocks_[kOutputBlock] = secondOrderLowPass(device.auxOutputBandwidth, device.auxOutputDelay, "Output");
      break;
    case 2: {
      // For input selector 3 on the same channel the sign turns, so a harmonic of 2 gives a gain
      // of -2.
      const double sign = settings.deviceInput == 3 && settings.sameInputOutputChannel ? -1.0 : 1.0;
      blocks_[kOutputBlock] = block({sign * harmonic}, {1.0}, harmonicDelay, "Output");
      break;
    }
    case 1:
      blocks_[kOutputBlock] = block({harmonic}, {1.0}, harmonicDelay, "Output");
      break;
    default:
      blocks_[kOutputBlock] = block({1.0}, {1.0}, 0.0, "Output");
      break;
  }
}

void PidLoopModel::buildDut() {
  const double delay = settings.dutDelay;
  const double p360 = device.invertPhase ? -360.0 : 360.0;
  switch (settings.dutSource) {
    case 1: {
      const double tau = 1.0 / (2.0 * kPi * settings.dutBw);
      blocks_[kDutBlock] = block({settings.dutGain}, {tau, 1.0}, delay, "DUT");
      enterTimeConstant(tau, 1);
      break;
    }
    case 2: {
      const double w = 2.0 * kPi * settings.dutBw;
      blocks_[kDutBlock] =
          block({settings.dutGain * w * w}, {1.0, 2.0 * w * settings.dutDamping, w * w}, delay, "DUT");
      enterTimeConstant(1.0 / w, 2);
      break;
    }
    case 3:
    case 6: {
      // Changes the model's own copy; the caller's settings keep their value.
      if (settings.dutFcenter <= 0.0) settings.dutFcenter = kSmallestCentreFrequency;
      // A Q of 10000 at 1 MHz gives about 3.2 ms. For source 3 the factor tau in the gain makes
      // the block behave like p360 / s, the pure integrator of source 4, well above its corner
      // frequency.
      const double tau = settings.dutQ / (kPi * settings.dutFcenter);
      const double gain = settings.dutSource == 3 ? p360 * tau : settings.dutGain;
      blocks_[kDutBlock] = block({gain}, {tau, 1.0}, delay, "DUT");
      enterTimeConstant(tau, 1);
      break;
    }
    case 4:
      // Integrates frequency to phase: an offset of 1 Hz held for one second amounts to 360
      // degrees in size.
      blocks_[kDutBlock] = block({p360}, {1.0, 0.0}, delay, "DUT");
      ++integratorCount;
      break;
    case 5: {
      const double tau = 1.0 / (2.0 * kPi * settings.dutBw);
      blocks_[kDutBlock] = block({360.0 * settings.dutGain}, {tau, 1.0, 0.0}, delay, "DUT");
      ++integratorCount;
      break;
    }
    default:
      blocks_[kDutBlock] = block({settings.dutGain}, {1.0}, delay, "DUT");
      break;
  }
}

const TransferFn& PidLoopModel::getSystemByIdx(uint64_t index) const {
  if (index >= kBlockCount) OX_THROW(OXException("Unknown system index in PID model."));
  return blocks_[index];
}

std::vector<uint64_t> PidLoopModel::forwardPathIndices(uint64_t start, uint64_t end) {
  // Adding kBlockCount carries the path past the end of the ring, and the modulo brings the
  // indices back: 3 to 1 gives 4, 0, 1, and 1 to 1 gives 2, 3, 4, 0, 1.
  const uint64_t last = end > start ? end : end + kBlockCount;
  std::vector<uint64_t> indices;
  for (uint64_t k = start + 1; k <= last; ++k) indices.push_back(k % kBlockCount);
  return indices;
}

std::vector<uint64_t> PidLoopModel::feedbackPathIndices(uint64_t start, uint64_t end) {
  // Complements forwardPathIndices: for 3 to 1 this gives 2, 3, and for equal points nothing,
  // since the forward path has already taken the whole ring.
  const uint64_t first = (end > start ? end : end + kBlockCount) + 1;
  std::vector<uint64_t> indices;
  for (uint64_t k = first; k <= start + kBlockCount; ++k) indices.push_back(k % kBlockCount);
  return indices;
}

namespace {

TransferFn pathProduct(const PidLoopModel& model, const std::vector<uint64_t>& indices) {
  // Starting from 1 makes an empty index list a plain unity path.
  TransferFn product({1.0}, {1.0}, TransferFnProperties{});
  for (const uint64_t index : indices) product = control::mult(product, model.getSystemByIdx(index));
  return product;
}

// Points outside the ring would index past the blocks; the parameters' range
// keeps them in, so only a record filled by hand gets here.
uint64_t ringPoint(int64_t point) {
  if (point < 0 || point >= static_cast<int64_t>(kBlockCount))
    OX_THROW(OXException("Unknown system index in PID model."));
  return static_cast<uint64_t>(point);
}

std::pair<uint64_t, uint64_t> pathPoints(const PidLoopModel& model, bool fullLoop) {
  // The full loop ignores tfInput and tfOutput and runs from the PID block around to the
  // demodulator output.
  if (fullLoop) return {kDemodulatorBlock, kDemodulatorBlock};
  return {ringPoint(model.settings.tfInput), ringPoint(model.settings.tfOutput)};
}

}  // namespace

TransferFn forwardPathTransferFn(const PidLoopModel& model, bool fullLoop) {
  const auto [start, end] = pathPoints(model, fullLoop);
  return pathProduct(model, PidLoopModel::forwardPathIndices(start, end));
}

TransferFn returnPathTransferFn(const PidLoopModel& model, bool fullLoop) {
  const auto [start, end] = pathPoints(model, fullLoop);
  return pathProduct(model, PidLoopModel::feedbackPathIndices(start, end));
}

}  // namespace orvex::pidadvisor
