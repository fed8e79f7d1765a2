#pragma once
// The exponential moving average of the scope processors: one stored value
// per position of a record, each new record's value at a position weighed
// in with alpha = 2 / (weight + 1). A weight of 0 or 1 passes values
// through untouched.

#include "oxInterface/oxCore/signals/CoreScopeWave.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace orvex::scope {

class ScopeAverager {
 public:
  // Takes the weight (a new weight forgets the stored values) and readies
  // `positions` values; `restart` forgets them as well.
  void prepare(long long weight, bool restart, std::size_t positions);
  // The value to output at `index` for the new value `value`. Inline: the
  // processors call it for every sample.
  float update(std::size_t index, float value) {
    if (!enabled_) return value;
    if (index < history_.size()) {
      float& stored = history_[index];
      if (std::isnan(value)) return stored;
      stored = std::isnan(stored) ? value : stored * (1.0f - alpha_) + value * alpha_;
      return stored;
    }
    if (index > history_.size()) fillGap(index);
    history_.push_back(value);
    return value;
  }

  bool enabled() const noexcept { return enabled_; }
  float alpha() const noexcept { return alpha_; }

  // update for the `count` values from position `first` on, in place.
  void updateSpan(std::size_t first, float* values, std::size_t count) {
    if (!enabled_ || count == 0) return;
    if (first + count > history_.size()) {
      for (std::size_t k = 0; k < count; ++k) values[k] = update(first + k, values[k]);
      return;
    }
    // Without branches, so that the loop runs on vectors.
    float* stored = history_.data() + first;
    const float keep = 1.0f - alpha_;
    const float alpha = alpha_;
    for (std::size_t k = 0; k < count; ++k) {
      const float x = values[k];
      const float h = stored[k];
      const float mixed = h * keep + x * alpha;
      const float y = x != x ? h : (h != h ? x : mixed);
      stored[k] = y;
      values[k] = y;
    }
  }

 private:
  // Positions before `index` that never came hold NaN.
  void fillGap(std::size_t index);

  long long weight_ = 0;
  bool enabled_ = false;
  float alpha_ = 1.0f;
  AlignedSamples<float> history_;
  std::size_t reserved_ = 0;
};

}  // namespace orvex::scope
