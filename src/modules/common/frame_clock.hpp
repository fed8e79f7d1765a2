#pragma once
// The frame clock of continuous grid recording, shared by the data
// acquisition and the recorder module: one frame event per frame period of
// device time, counted in whole periods so that no time stamp of the stream,
// however broken, makes the clock step without end or wrap round.

#include <cstdint>

namespace orvex {

struct FrameClockStep {
  // Frame events due: one per period that ends before the newest time stamp.
  uint64_t frames = 0;
  // The newest time stamp lies too far from the clock for any frame in
  // between to be of use: the clock starts over at that time stamp instead.
  bool discontinuity = false;
};

// `next`: the time stamp of the frame the clock queued last; `period`: the
// frame period in ticks (0 counts as 1); `last`: the stream's newest time
// stamp. A jump of more than `farFrames` periods ahead of `next`, or a time
// stamp more than `farFrames` periods before it, is a discontinuity. Without
// one, `frames` is what stepping `next` by `period` while `next` + `period`
// < `last` would count, and at most `farFrames`.
FrameClockStep stepFrameClock(uint64_t next, uint64_t period, uint64_t last, uint64_t farFrames) noexcept;

// a × b, or UINT64_MAX where the product does not fit.
uint64_t saturatingProduct(uint64_t a, uint64_t b) noexcept;

}  // namespace orvex
