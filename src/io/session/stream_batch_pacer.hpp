#pragma once
// Decides whether a poll that emptied the socket waits for a batch of
// streamed bytes or wakes at the first byte. A batch saves a wake-up and a
// read per message, but costs every value of the batch the time it takes to
// fill; so the wait asks for one only while a stream has been filling
// batches quicker than the pause that bounds the wait:
// - bytes of at least a batch came within one pause since the socket was
//   last empty (a stream at full speed), or
// - the last batch wait filled its batch.
// A batch wait that ends short, a stream slower than a batch per pause and
// the caller's own writes (a request whose answer or effect it waits for
// next) each bring back the wait for the first byte. Waits for replies are
// not paced: they always wake at the first byte.

#include <chrono>
#include <cstddef>

namespace orvex {

class StreamBatchPacer {
 public:
  using Clock = std::chrono::steady_clock;

  // The batch a wait gathers, and the longest the wait takes for it.
  static constexpr std::size_t kBatch = 262144;
  static constexpr std::chrono::milliseconds kPause{1};

  // Whether the next wait on an emptied socket asks for a batch.
  bool batching() const noexcept { return batching_; }
  // The next wait asks for a batch: the next receive cycle tells whether it
  // came.
  void batchWaitStarts() noexcept { batchWaited_ = true; }
  // The caller queued bytes to send: what it waits for next is an answer
  // or an effect of them, not a batch.
  void wrote() noexcept {
    batching_ = false;
    batchWaited_ = false;
    spanKnown_ = false;
  }
  // Whether cycle() needs the time for a cycle that brought `bytes`; a
  // cycle that brought nothing and follows no batch wait tells nothing.
  bool needsTime(std::size_t bytes) const noexcept { return bytes != 0 || batchWaited_; }
  // After a receive cycle that brought `bytes` (0: nothing) at `now`.
  void cycle(std::size_t bytes, Clock::time_point now) noexcept;

 private:
  void startSpan(Clock::time_point now) noexcept {
    spanStart_ = now;
    spanBytes_ = 0;
    spanKnown_ = true;
  }

  bool batching_ = false;
  bool batchWaited_ = false;
  // The bytes read since spanStart_, a time the socket was empty; none
  // known before the first cycle and after a write.
  bool spanKnown_ = false;
  Clock::time_point spanStart_{};
  std::size_t spanBytes_ = 0;
};

}  // namespace orvex
