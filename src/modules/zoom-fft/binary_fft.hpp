#pragma once
// The transform engine of one demodulator of the zoom FFT: a ring of the
// last 2^bit samples, a continuity check on their time stamps, the decision
// which transform is due (short ones of 16, 32, ... points while the ring
// fills, then complete ones spaced by the overlap) and the windowed FFT of
// the selected signal, written out as a spectrum wave.

#include "oxAPI.h"
#include "oxInterface/oxCore/signals/CoreSpectrumWave.hpp"
#include "oxInterface/oxCore/signals/FftWindow.hpp"
#include "oxInterface/oxCore/signals/FftwPlan.hpp"

#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvex::zoomfft {

class BinaryFFT {
 public:
  // The signal a transform is taken of.
  enum Mode : uint64_t { complex = 0, amplitude = 1, phase = 2, frequency = 3, phaseDerivative = 4 };

  BinaryFFT(uint64_t bit, uint64_t mode, bool absolute, double overlap, uint64_t demodIndex,
            double timeConstant, uint64_t order, double timeBase, int32_t window);
  BinaryFFT(const BinaryFFT&) = delete;
  BinaryFFT& operator=(const BinaryFFT&) = delete;

  // Feeds `count` samples (at least one) in time order.
  void append(const OXDemodSample* samples, std::size_t count);
  // Feeds the samples of a demodulator event.
  void append(const OXEvent& event);
  // Forgets the collected samples and the continuity state.
  void restart();
  // After an append: whether a transform is due now; points() and complete()
  // say which.
  bool transformDue();
  // The transform that is due, over the newest points() samples in time
  // order. Throws OXAPIException for a mode above 4 and for a window type
  // the window factory does not make.
  void doFFT();
  // The last transform as a spectrum (its signals resized to the points).
  void fillSpectrum(CoreSpectrumWave& spectrum);

  uint64_t bit() const noexcept { return bit_; }
  uint64_t fullLength() const noexcept { return fullLength_; }
  uint64_t points() const noexcept { return points_; }
  bool complete() const noexcept { return complete_; }
  uint64_t demodIndex() const noexcept { return demodIndex_; }
  std::size_t bufferedSamples() const noexcept { return samples_.size(); }
  uint64_t lastTimestamp() const noexcept { return lastTimestamp_; }

  // Written by the module from settings events, before a restart.
  double timeConstant;
  uint64_t order;

 private:
  ComplexToComplexDoubleFft complexFft_;
  RealToComplexDoubleFft realFft_;
  FftWindowCache windows_;
  // The coefficients of the window of the last transform's length.
  std::vector<double> windowValues_;
  double windowGain_ = 1.0;
  double windowNenbw_ = 1.0;
  uint64_t bit_;
  uint64_t mode_;
  bool absolute_;
  double overlap_;
  uint64_t demodIndex_;
  double timeBase_;
  int32_t window_;
  uint64_t fullLength_;
  // Once the ring is full: where the next sample goes (the oldest one).
  uint64_t ring_ = 0;
  double resolution_ = 0;
  uint64_t interval_ = 0;
  bool intervalKnown_ = false;
  double amplitudeScale_ = 1.0;
  double nenbw_ = 1.0;
  uint64_t newSamples_ = 0;
  uint64_t exponent_ = 4;
  uint64_t points_ = 0;
  bool complete_ = false;
  bool fresh_ = false;
  DemodFilterResponse filterResponse_;
  std::vector<std::complex<double>> samples_;
  uint64_t lastTimestamp_ = 0;
  double demodFrequency_ = 0;
};

}  // namespace orvex::zoomfft
