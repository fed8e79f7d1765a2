#pragma once
// The exponential moving average of the scope processors: one stored value
// per position of a record, each new record's value at a position weighed
// in with alpha = 2 / (weight + 1). A weight of 0 or 1 passes values
// through untouched.

#include "oxInterface/oxCore/signals/CoreScopeWave.hpp"

#include <cstddef>
#include <cstdint>

namespace orvex {

class ScopeAverager {
 public:
  // Takes the weight (a new weight forgets the stored values) and readies
  // `positions` values; `restart` forgets them as well.
  void prepare(long long weight, bool restart, std::size_t positions);
  // The value to output at `index` for the new value `value`.
  float update(std::size_t index, float value);

  bool enabled() const noexcept { return enabled_; }
  float alpha() const noexcept { return alpha_; }

 private:
  long long weight_ = 0;
  bool enabled_ = false;
  float alpha_ = 1.0f;
  AlignedSamples<float> history_;
  std::size_t reserved_ = 0;
};

}  // namespace orvex
