/*
 * Takes trigger records from the processing queue, fills in their spectra and passes them on to
 * the ready queue. Each loop step handles one record: processRecord walks its nodes,
 * processSpectrum settles the length and the sources, and RawFft applies the window and runs the
 * transform. The transform objects live in a map by spectrum key, so plans and weights carry over
 * between records. Stopping has to reach both the loop and the queue it may be waiting on. A
 * separate cache keeps demodulator filter responses for one bin spacing.
 */
#include "modules/daq/fft_worker.hpp"

#include "logging/logging.hpp"
#include "logging/throttled_log.hpp"
#include "threading/exception_handler.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <string>
#include <tuple>
#include <utility>

namespace orvex::daq {

using logging::Severity;

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;

// Makes the plan of `fft` for `length`; counts it when one was made.
template <class Fft>
void preparePlan(Fft& fft, uint64_t length, uint64_t& plansMade) {
  if (fft.size() == length) return;
  fft.resize(length);
  // A length that did not take effect is the sign of a refused plan, so it must be checked before
  // the plan is counted.
  if (fft.size() != length)
    OX_THROW(OXAPIException("No FFT plan for " + std::to_string(length) + " points."));
  ++plansMade;
}

}  // namespace

uint64_t powerOfTwoNotAbove(uint64_t n) noexcept {
  // Comparing with n / 2 keeps the doubling from overflowing. For n = 1000 the loop goes from 256
  // to 512 and stops, as 512 exceeds 500; for 0 it does not run at all.
  uint64_t power = 1;
  while (power <= n / 2) power *= 2;
  return power;
}

void RawFft::transform(uint64_t length, const std::vector<double>& first, const std::vector<double>& second,
                       bool complexInput, bool unwrap, uint32_t windowType,
                       std::vector<std::complex<double>>& spectrum, double& amplitudeScale,
                       double& noiseBandwidth) {
  // The length checks, the window lookup and the planning all come before the three results are
  // written at the end, so when one of them throws, the caller's values stay as they were.
  if (length == 0) OX_THROW(OXAPIException("An FFT needs at least one point."));
  if (first.size() < length || (complexInput && second.size() < length)) {
    OX_THROW(OXAPIException("FFT source holds fewer than " + std::to_string(length) + " points."));
  }
  const std::shared_ptr<FftWindow> window = windows_.get(static_cast<int32_t>(windowType), length);
  const std::size_t n = static_cast<std::size_t>(length);
  // Comparing pointers is enough, because window_ keeps the last window alive and its address
  // cannot pass to another one.
  if (window != window_) {
    weights_.resize(n);
    for (std::size_t i = 0; i < n; ++i) weights_[i] = window->value(i);
    window_ = window;
  }
  const double* w = weights_.data();
  const std::complex<double>* output = nullptr;
  std::size_t outputSize = 0;
  if (complexInput) {
    preparePlan(complexFft_, length, plansMade_);
    for (std::size_t i = 0; i < n; ++i) complexFft_.setInput(i, first[i] * w[i], second[i] * w[i]);
    complexFft_.execute();
    output = complexFft_.output();
    outputSize = n;
  } else {
    preparePlan(realFft_, length, plansMade_);
    double* input = realFft_.input();
    if (unwrap) {
      double offset = 0.0;
      input[0] = first[0];
      for (std::size_t i = 1; i < n; ++i) {
        const double d = first[i] - first[i - 1];
        // The jump is measured between the raw neighbours while the offset adds up. A step from
        // 3.0 to -3.0 is a difference of -6, so 2π is added from there on and the value becomes
        // about 3.28.
        if (d < -kPi) {
          offset += kTwoPi;
        } else if (d > kPi) {
          offset -= kTwoPi;
        }
        input[i] = first[i] + offset;
      }
      // A single point has no line to remove but its own value.
      const double a = input[0];
      const double slope = n < 2 ? 0.0 : (input[n - 1] - a) / static_cast<double>(n - 1);
      for (std::size_t i = 0; i < n; ++i) {
        // Unwrapped values 1, 2, 6 have a slope of 2.5 and leave 0, -1.5, 0, so both ends meet at
        // zero before the weight is applied.
        input[i] = (input[i] - static_cast<double>(i) * slope - a) * w[i];
      }
    } else {
      for (std::size_t i = 0; i < n; ++i) input[i] = first[i] * w[i];
    }
    realFft_.execute();
    output = realFft_.output();
    outputSize = realFft_.outputSize();
  }
  spectrum.assign(output, output + outputSize);
  // Undoes the window's gain and the growth of the sum with the length: a gain of 0.5 at 1024
  // points gives 2 / 1024.
  amplitudeScale = (1.0 / window->coherentGain()) / static_cast<double>(length);
  noiseBandwidth = window->noiseEquivalentBandwidth();
}

FftWorker::FftWorker(std::shared_ptr<threading::ExceptionHandler> handler, const MetaDataQueues& queues)
    : Runnable("FFTCalc", std::move(handler), kJoinTimeoutMs),
      processing_(queues.processing()),
      ready_(queues.ready()) {}

FftWorker::~FftWorker() = default;

void FftWorker::stop() {
  Runnable::stop();
  processing_->stop();
}

void FftWorker::join() {
  // The stop request comes before the queue wakes the worker, so a step that returns finds the
  // loop already told to end.
  Runnable::stop();
  processing_->stop();
  Runnable::join();
  // Joined, the worker may start again (the module's thread ended, by a
  // lost connection say, and an execute starts it anew): its queue must
  // take records again, or its first step would end it.
  processing_->reopen();
}

void FftWorker::run() {
  TriggerMetaDataPtr record;
  if (processing_->waitPop(record) != PopResult::popped) {
    // A stopped queue stays stopped: nothing will come any more, so the loop
    // ends instead of spinning on it.
    requestStop();
    return;
  }
  processRecord(*record);
  // Handing over comes last, since the reader of the ready queue may use the record from then on.
  ready_->push(std::move(record));
}

void FftWorker::processRecord(TriggerMetaData& record) {
  for (auto& node : record.nodes()) {
    if (!node.second) continue;
    for (auto& fft : node.second->ffts()) processSpectrum(fft.first, *node.second, fft.second);
  }
}

void FftWorker::processSpectrum(const std::string& key, const NodeTrigMetaData& node, FftMetaData& fft) {
  std::shared_ptr<RawFft>& raw = rawFfts_[key];
  if (!raw) raw = std::make_shared<RawFft>();
  const uint64_t total = powerOfTwoNotAbove(node.timestamps().size());
  uint64_t length = total;
  uint64_t lengthRatio = fft.lengthRatio();
  if (node.preview()) {
    // A preview can count samples that found no column; its transform never
    // reaches past the columns.
    length = std::min(powerOfTwoNotAbove(node.sampleCount()), total);
    // With 1000 columns and 300 samples, total is 512, the transform takes 256 points and the
    // ratio is 2. The bin count below still follows total, 257 for real input.
    lengthRatio = total / length;
  }
  const uint64_t binCount = fft.isComplex() ? total - 1 : total / 2 + 1;
  const auto& signals = node.signals();
  // Both indices are checked for real input too, because the call below refers to both vectors
  // either way.
  if (fft.firstSource() >= signals.size() || fft.secondSource() >= signals.size()) {
    OX_LOG(Severity::error) << "Source signal index out of bounds. Skipped FFT calculation.";
    return;
  }
  const bool unwrap = fft.kind() == signalKindPhase || fft.kind() == signalKindPhaseDerivative;
  try {
    // Working on copies lets the record change only after the transform has succeeded.
    double amplitudeScale = fft.amplitudeScale();
    double noiseBandwidth = fft.noiseBandwidth();
    raw->transform(length, signals[fft.firstSource()], signals[fft.secondSource()], fft.isComplex(), unwrap,
                   fft.windowType(), fft.spectrum(), amplitudeScale, noiseBandwidth);
    fft.setAmplitudeScale(amplitudeScale);
    fft.setNoiseBandwidth(noiseBandwidth);
    fft.setFftLength(length);
    fft.setBinCount(binCount);
    fft.setLengthRatio(lengthRatio);
  } catch (const std::exception& e) {
    // An exception ends here so that the remaining spectra are still computed and the record is
    // still handed on.
    fft.spectrum().clear();
    logging::ThrottledLog(Severity::error, 5) << "Spectrum " << key << " not computed: " << e.what();
  }
}

std::shared_ptr<RawFft> FftWorker::rawFft(const std::string& key) const {
  const auto found = rawFfts_.find(key);
  return found == rawFfts_.end() ? nullptr : found->second;
}

bool TransferFunctionRepo::KeyLess::operator()(const Key& a, const Key& b) const noexcept {
  const bool aNan = std::isnan(a.timeConstant);
  const bool bNan = std::isnan(b.timeConstant);
  // A plain comparison would make NaN equivalent to every number, which a map cannot order. Two
  // NaN constants count as equal here and are told apart by order and bin count.
  if (aNan != bNan) return aNan;
  if (!aNan && a.timeConstant != b.timeConstant) return a.timeConstant < b.timeConstant;
  return std::tie(a.order, a.binCount) < std::tie(b.order, b.binCount);
}

DemodFilterResponse& TransferFunctionRepo::response(double binSpacing, double timeConstant, uint64_t order,
                                                    uint64_t binCount) {
  // The cached spacing starts as NaN, which equals nothing, so the first call enters here.
  // Clearing ends the life of responses returned earlier; merely adding a key does not.
  if (!(binSpacing == binSpacing_)) {
    responses_.clear();
    binSpacing_ = binSpacing;
  }
  return responses_[Key{timeConstant, order, binCount}];
}

}  // namespace orvex::daq
