/*
 * Holds the averager's work outside the per-sample path: taking over a weight and padding skipped
 * positions.
 */
#include "modules/scope/scope_averager.hpp"

#include "logging/logging.hpp"

#include <algorithm>
#include <limits>

namespace orvex::scope {

void ScopeAverager::prepare(long long weight, bool restart, std::size_t positions) {
  if (weight != weight_) {
    weight_ = weight;
    // Weight 3 gives alpha 0.5; weights below 1 count as 1, which gives alpha 1.
    alpha_ = 2.0f / (static_cast<float>(std::max(weight, 1LL)) + 1.0f);
    enabled_ = weight > 1;
    history_.clear();
  }
  if (restart || reserved_ != positions) {
    // Swapping with an empty container releases the storage, which clear would keep.
    AlignedSamples<float>().swap(history_);
    history_.reserve(positions);
    reserved_ = positions;
  }
}

void ScopeAverager::fillGap(std::size_t index) {
  OX_LOG(logging::Severity::warning) << "Averager: data continuity violation, filling missing data with NaNs";
  history_.insert(history_.end(), index - history_.size(), std::numeric_limits<float>::quiet_NaN());
}

}  // namespace orvex::scope
