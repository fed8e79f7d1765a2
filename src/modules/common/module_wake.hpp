#pragma once
// Lets a module thread rest between its passes without missing work: client
// threads count every set and command they hand over (and the save thread
// every save it has written), and the module thread's rest ends at the first
// one it has not yet taken in its command pass. With nothing handed over the
// rest lasts its whole length, so the idle load stays as bounded as a sleep
// of the same length.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace orvex {

class ModuleWake {
 public:
  // Any thread, after the work it hands over can be seen.
  void notify();
  // Module thread, before it looks for work: what was handed over until now
  // is taken.
  void markTaken();
  // Module thread: waits up to `limit`, less once something is handed over
  // after the last markTaken or `stopped` answers true (checked at every
  // wake-up). A stop must notify to end the wait early.
  void rest(std::chrono::milliseconds limit, const std::function<bool()>& stopped);

 private:
  std::mutex mutex_;
  std::condition_variable handedOver_;
  uint64_t notified_ = 0;
  uint64_t taken_ = 0;
};

}  // namespace orvex
