#pragma once
// The acquisition module's spectra, computed on a thread of their own so that
// the module thread never waits for a transform. Every trigger passes
// through the worker, with or without spectra, so the ready queue hands the
// triggers back in the order they were queued.

#include "modules/daq/meta_data_queues.hpp"
#include "modules/daq/trigger_meta_data.hpp"
#include "oxInterface/oxCore/signals/FftWindow.hpp"
#include "oxInterface/oxCore/signals/FftwPlan.hpp"
#include "threading/runnable.hpp"

#include <complex>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace orvex::threading {
class ExceptionHandler;
}

namespace orvex::daq {

// The largest power of two not above n; 1 for 0.
uint64_t powerOfTwoNotAbove(uint64_t n) noexcept;

// The transforms of one spectrum key, with their plans, buffers and windows
// kept from trigger to trigger; a plan is remade only when the length
// changes.
class RawFft {
 public:
  // Transforms the first `length` values of `first` (with `second` as the
  // imaginary part for complex input) multiplied by the window. With
  // `unwrap` real input is unwrapped and the straight line through its first
  // and last value removed before the window. The spectrum holds `length`
  // points for complex input, length / 2 + 1 for real input. Throws
  // OXAPIException for an unknown window, a source shorter than `length`, a
  // length of 0 or a plan FFTW refuses; the results are then untouched.
  void transform(uint64_t length, const std::vector<double>& first, const std::vector<double>& second,
                 bool complexInput, bool unwrap, uint32_t windowType,
                 std::vector<std::complex<double>>& spectrum, double& amplitudeScale, double& noiseBandwidth);
  // How many plans this object has made so far.
  uint64_t plansMade() const noexcept { return plansMade_; }

 private:
  ComplexToComplexDoubleFft complexFft_;
  RealToComplexDoubleFft realFft_;
  FftWindowCache windows_;
  // The coefficients of the window last used, read without a virtual call
  // per point.
  std::shared_ptr<FftWindow> window_;
  std::vector<double> weights_;
  uint64_t plansMade_ = 0;
};

// The worker thread "FFTCalc". Owned through a shared pointer; started as a
// child of the module.
class FftWorker final : public threading::Runnable {
 public:
  static constexpr uint64_t kJoinTimeoutMs = 10000;

  FftWorker(std::shared_ptr<threading::ExceptionHandler> handler, const MetaDataQueues& queues);
  ~FftWorker() override;

  // Also stop the processing queue, so that a step waiting on it returns.
  void stop() override;
  void join() override;

  // Computes every spectrum of the record; what one loop step does between
  // its pop and its push. A spectrum that fails is logged and left empty
  // with its other results untouched; the record always comes through.
  void processRecord(TriggerMetaData& record);
  // The transform object of a key, null before the key was first seen. For
  // the worker's own thread, or once it is idle.
  std::shared_ptr<RawFft> rawFft(const std::string& key) const;

 protected:
  void run() override;

 private:
  void processSpectrum(const std::string& key, const NodeTrigMetaData& node, FftMetaData& fft);

  std::shared_ptr<MetaDataProcessingQueue> processing_;
  std::shared_ptr<MetaDataReadyQueue> ready_;
  std::map<std::string, std::shared_ptr<RawFft>> rawFfts_;
};

// The demodulator filter responses of the module's filter compensation, by
// time constant, order and bin count, all for one bin spacing. For the
// module thread only.
class TransferFunctionRepo {
 public:
  // The response of the key, made empty when missing; the caller brings it
  // up to date with DemodFilterResponse::update. A spacing other than the
  // cached one (compared exactly) empties the cache first.
  DemodFilterResponse& response(double binSpacing, double timeConstant, uint64_t order, uint64_t binCount);
  std::size_t size() const noexcept { return responses_.size(); }

 private:
  struct Key {
    double timeConstant;
    uint64_t order;
    uint64_t binCount;
  };
  // A total order, NaN time constants first, so that a NaN key cannot break
  // the map.
  struct KeyLess {
    bool operator()(const Key& a, const Key& b) const noexcept;
  };

  double binSpacing_ = std::numeric_limits<double>::quiet_NaN();
  std::map<Key, DemodFilterResponse, KeyLess> responses_;
};

}  // namespace orvex::daq
