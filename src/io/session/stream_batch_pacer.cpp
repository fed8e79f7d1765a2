#include "io/session/stream_batch_pacer.hpp"

namespace orvex {

void StreamBatchPacer::cycle(std::size_t bytes, Clock::time_point now) noexcept {
  if (batchWaited_) {
    batchWaited_ = false;
    // The pause filled a batch, or the stream no longer fills them.
    batching_ = bytes >= kBatch;
    startSpan(now);
    return;
  }
  if (!spanKnown_) {
    // What this cycle brought may have come before the write, or before
    // anyone looked: the count starts behind it.
    startSpan(now);
    return;
  }
  spanBytes_ += bytes;
  const bool withinPause = now - spanStart_ <= kPause;
  if (spanBytes_ >= kBatch) {
    batching_ = withinPause;
    startSpan(now);
  } else if (!withinPause) {
    // Less than a batch in more than a pause: the count starts again.
    startSpan(now);
  }
}

}  // namespace orvex
