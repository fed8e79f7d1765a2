#include "modules/common/frame_clock.hpp"

#include <limits>

namespace orvex {

FrameClockStep stepFrameClock(uint64_t next, uint64_t period, uint64_t last, uint64_t farFrames) noexcept {
  if (period == 0) period = 1;
  FrameClockStep step;
  if (last < next) {
    // Streams of several nodes interleave, so the newest time stamp may lie
    // a little behind the clock; far behind, it is another clock.
    step.discontinuity = (next - last - 1) / period >= farFrames;
    return step;
  }
  if (last == next) return step;
  // Periods ending strictly before `last`: next + k × period < last.
  const uint64_t frames = (last - next - 1) / period;
  if (frames > farFrames) {
    step.discontinuity = true;
    return step;
  }
  step.frames = frames;
  return step;
}

uint64_t saturatingProduct(uint64_t a, uint64_t b) noexcept {
  uint64_t product = 0;
  if (__builtin_mul_overflow(a, b, &product)) return std::numeric_limits<uint64_t>::max();
  return product;
}

}  // namespace orvex
