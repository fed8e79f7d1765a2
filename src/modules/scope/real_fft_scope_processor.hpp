#pragma once
// Mode 3 of the scope module: every segment's enabled channels are
// windowed and transformed, and the one-sided amplitude spectrum of the
// first N / 2 bins (N the largest power of two within the segment) goes
// into the record's entry, as power or density when asked, averaged over
// records.

#include "modules/scope/in_place_scope_processor.hpp"
#include "modules/scope/scope_fft_scaling.hpp"
#include "oxInterface/oxCore/signals/FftwPlan.hpp"

#include <array>
#include <cstdint>

namespace orvex::scope {

class RealFftScopeProcessor final : public InPlaceScopeProcessor {
 public:
  using InPlaceScopeProcessor::InPlaceScopeProcessor;

  void reset() override;
  // A sample format other than 0 to 2 and 4 to 6 throws OXException
  // "Unknown scope sample format." before anything is written.
  void finishSegment(ScopeChunk& segment) override;

 private:
  void forEachChannel(const CoreScopeWave& segment, CoreScopeWave& entry, uint64_t bins);
  template <class T>
  void transformChannel(const AlignedSamples<T>& samples, const CoreScopeWave& segment, CoreScopeWave& entry,
                        uint32_t channel, uint64_t bins);

  bool restartPending_ = true;
  RealToComplexFloatFft fft_;
  ScopeWindowCoefficients windows_;
  std::array<ScopeAverager, 4> averagers_;
};

}  // namespace orvex::scope
