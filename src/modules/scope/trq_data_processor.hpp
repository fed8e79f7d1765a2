#pragma once
// The scope shots of the TRQ family: every shot comes whole, all segments
// in one vector of real or complex samples, and becomes one history entry,
// in time or (mode 3) in frequency form, averaged over shots.

#include "modules/common/chunk_name_generator.hpp"
#include "modules/scope/scope_averager.hpp"
#include "modules/scope/scope_processor.hpp"
#include "modules/scope/scope_settings.hpp"
#include "oxInterface/oxCore/signals/TrqVectorData.hpp"

#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

namespace orvex::scope {

struct ScopeDataResult {
  enum Kind : uint8_t { realTime = 0, realSpectrum = 1, complexTime = 2, complexSpectrum = 3 };
  Kind kind = realTime;
  AlignedSamples<float> values;
};

template <class V>
struct ScopeShotSegment {
  const V* data;
  std::size_t count;
};
using RealShotSegments = std::vector<ScopeShotSegment<double>>;
using ComplexShotSegments = std::vector<ScopeShotSegment<std::complex<double>>>;

// Time form: the values of every segment in turn. Spectra: the N / 2 bins of
// every segment's one-sided spectrum.
class TrqRealScopeDataProcessor {
 public:
  explicit TrqRealScopeDataProcessor(ScopeSettings* settings) : settings_(settings) {}
  virtual ~TrqRealScopeDataProcessor() = default;
  virtual ScopeDataResult process(const RealShotSegments& segments, double dt) = 0;
  // The spectra in mode 3, else the time form.
  static std::unique_ptr<TrqRealScopeDataProcessor> make(ScopeSettings* settings);

 protected:
  ScopeSettings* settings_;
  ScopeAverager averager_;
};

// Time form: all real parts, then all imaginary parts. Spectra: the N bins
// of every segment from -N/2 to N/2 - 1.
class ComplexScopeDataProcessor {
 public:
  explicit ComplexScopeDataProcessor(ScopeSettings* settings) : settings_(settings) {}
  virtual ~ComplexScopeDataProcessor() = default;
  virtual ScopeDataResult process(const ComplexShotSegments& segments, double dt) = 0;
  static std::unique_ptr<ComplexScopeDataProcessor> make(ScopeSettings* settings);

 protected:
  ScopeSettings* settings_;
  ScopeAverager averager_;
};

class TrqDataProcessor {
 public:
  TrqDataProcessor(std::shared_ptr<ScopeHistoryNode> history, ScopeSettings* settings,
                   std::shared_ptr<ChunkNameGenerator> names);
  // The history's entries that the length dropped go with the processor.
  ~TrqDataProcessor() { settleHistory(); }
  TrqDataProcessor(const TrqDataProcessor&) = delete;
  TrqDataProcessor& operator=(const TrqDataProcessor&) = delete;

  // Stores the shot as a new entry; false when it has no segments to split
  // it into (logged, nothing stored). Elements other than doubles and
  // complex doubles throw OXException.
  bool process(const TrqScopeVectorData& element, double clockBase);
  ScopeDataResult processData(const TrqScopeVectorData& element, double dt);

  double progress() const noexcept { return progress_; }
  uint64_t records() const noexcept { return records_; }
  // Drops the entries that the length dropped, before anyone else reads.
  void settleHistory(uint64_t letGo = 0) noexcept { settleScopeHistory(*history_, ledger_, letGo); }

 private:
  CoreScopeWave toScopeWave(ScopeDataResult& result, const TrqScopeVectorData& element,
                            double clockBase) const;
  void store(CoreScopeWave wave);

  std::variant<std::monostate, std::unique_ptr<ComplexScopeDataProcessor>,
               std::unique_ptr<TrqRealScopeDataProcessor>>
      processor_;
  double progress_ = 0.0;
  uint64_t records_ = 0;
  std::shared_ptr<ScopeHistoryNode> history_;
  ScopeSettings* settings_;
  std::shared_ptr<ChunkNameGenerator> names_;
  ScopeHistoryLedger ledger_;
};

}  // namespace orvex::scope
