#include "oxInterface/oxCore/nodedata/SampleLossDetector.hpp"

#include "oxInterface/oxCore/nodedata/OxDataAppend.hpp"

#include <algorithm>

namespace orvex {
namespace {

void classify(uint64_t step, uint64_t tolerance, ContinuousTime& state) {
  const uint64_t difference = step > state.minDelta ? step - state.minDelta : state.minDelta - step;
  if (difference <= tolerance) {
    if (state.pendingDeviation) {
      state.pendingDeviation = false;
      state.dataLoss = true;
      state.blockLoss = true;
    }
  } else if (!state.pendingDeviation) {
    state.pendingDeviation = true;
  } else {
    state.pendingDeviation = false;
    state.rateChange = true;
    state.minDelta = step;
  }
}

}  // namespace

bool SampleLossDetector::fillMissingTimestamps(uint64_t current, uint64_t previous, ContinuousTime& state,
                                               std::vector<uint64_t>& out) {
  // A backward timestamp is only logged; its wrapped difference must not be
  // taken for a gap of thousands of steps.
  if (current <= previous) return true;
  const uint64_t step = current - previous;
  if (step == state.minDelta) return true;
  if (step % state.minDelta != 0) {
    state.invalidDelta = true;
    return false;
  }
  const uint64_t steps = std::min<uint64_t>(step / state.minDelta, 10000);
  for (uint64_t j = 1; j < steps; ++j) out.push_back(previous + j * state.minDelta);
  return true;
}

std::vector<uint64_t> SampleLossDetector::check(std::optional<uint64_t>& lastSeen,
                                                const TimestampView& timestamps, ContinuousTime& state) {
  std::vector<uint64_t> fills;
  const std::size_t n = timestamps.size();
  if (n == 0) return fills;
  const uint64_t first = timestamps[0];
  if (state.detectSampleLoss || state.fillHoles) {
    if (lastSeen) {
      if (first < *lastSeen) {
        logIllegalTimestamp(first, *lastSeen);
      } else if (state.minDelta == 0) {
        state.minDelta = first - *lastSeen;
      } else {
        classify(first - *lastSeen, 15, state);
      }
    }
    if (n >= 2) {
      if (state.minDelta == 0) state.minDelta = timestamps[1] - first;
      if ((n - 1) * state.minDelta == timestamps[n - 1] - first) {
        if (state.pendingDeviation) {
          state.pendingDeviation = false;
          state.dataLoss = true;
          state.blockLoss = true;
        }
      } else {
        for (std::size_t i = 1; i < n; ++i) classify(timestamps[i] - timestamps[i - 1], 16, state);
      }
    }
  }
  if (state.fillHoles && state.dataLoss && state.minDelta != 0) {
    if (state.rateChange) {
      state.invalidDelta = true;
    } else {
      if (lastSeen) fillMissingTimestamps(first, *lastSeen, state, fills);
      for (std::size_t i = 1; i < n; ++i)
        fillMissingTimestamps(timestamps[i], timestamps[i - 1], state, fills);
    }
  }
  lastSeen = timestamps[n - 1];
  return fills;
}

void SampleLossDetector::checkVectorBlock(std::optional<uint64_t>& expectedNext, uint64_t first,
                                          uint64_t delta, uint64_t count, ContinuousTime& state) {
  if (count == 0) return;
  if (state.detectSampleLoss) {
    if (expectedNext && first != *expectedNext) {
      state.dataLoss = true;
      state.blockLoss = true;
    }
    if (state.minDelta != 0 && state.minDelta != delta) {
      state.pendingDeviation = false;
      state.rateChange = true;
    }
    state.minDelta = delta;
  }
  expectedNext = first + count * delta;
}

}  // namespace orvex
