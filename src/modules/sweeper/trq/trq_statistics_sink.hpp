#pragma once
// Where the TRQ engine's points end: each path's statistics of a finished
// grid point become one point of that path's sweeper wave, with the grid
// value, the filter in force, the settling figures and the timestamps.
// Module thread only.

#include "modules/sweeper/sweep_result_tree.hpp"
#include "modules/sweeper/trq/center_frequency_tracker.hpp"
#include "modules/sweeper/trq/trq_sweeper_parameters.hpp"

#include <map>
#include <optional>
#include <string>

namespace orvex::detail {

class StatisticsSink {
 public:
  virtual ~StatisticsSink() = default;
  virtual void onStatistics(const NodePath& path, const NodeStatistics& statistics) = 0;
};

class TrqSweeperStatisticsSink final : public StatisticsSink {
 public:
  TrqSweeperStatisticsSink(const ConstTrqSweeperParameters& constParameters, TrqSweeperParameters& parameters,
                           ChunkNameGenerator& chunkNames, ModuleMemoryShare* share = nullptr);

  void onStatistics(const NodePath& path, const NodeStatistics& statistics) override;

  void discardUnfinished() { results_.discardUnfinished(); }
  void setHistoryLength(std::size_t count) { results_.setChunkCount(count); }
  void moveResultsInto(CoreNodeTree& destination, bool keepCopy) {
    results_.transferTo(destination, keepCopy);
  }
  void finishSweep() { results_.finishLastChunks(); }
  // True when the sweeps held took more than the module may hold and the
  // oldest went.
  bool startNextSweep() {
    results_.finishLastChunks();
    const bool letGo = results_.keepWithinBound();
    results_.addChunk();
    return letGo;
  }
  // True when some went.
  bool keepWithinBound() { return results_.keepWithinBound(); }
  void saveIfRequested(ModuleSave& save, LazyDeviceType& deviceType) const {
    results_.saveIfRequested(save, deviceType);
  }
  void saveOnReadIfRequested(ModuleSave& save, LazyDeviceType& deviceType) const {
    results_.saveOnReadIfRequested(save, deviceType);
  }

  const SweepResultTree& results() const noexcept { return results_; }

 private:
  std::optional<DemodulatorProperties> propertiesFor(const NodePath& path);

  const ConstTrqSweeperParameters& constParameters_;
  TrqSweeperParameters& parameters_;
  SweepResultTree results_;
  CenterFrequencyTracker centerFrequencyTracker_;
  // The demodulator of each path written so far, none for other paths.
  std::map<std::string, std::optional<DemodulatorKey>> keys_;
};

}  // namespace orvex::detail
