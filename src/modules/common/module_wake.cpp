/*
 * Compares two counters under one mutex, so that a notify arriving between markTaken and rest is
 * still seen and the rest ends at once.
 */
#include "modules/common/module_wake.hpp"

namespace orvex {

void ModuleWake::notify() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++notified_;
  }
  handedOver_.notify_all();
}

void ModuleWake::markTaken() {
  std::lock_guard<std::mutex> lock(mutex_);
  taken_ = notified_;
}

void ModuleWake::rest(std::chrono::milliseconds limit, const std::function<bool()>& stopped) {
  std::unique_lock<std::mutex> lock(mutex_);
  handedOver_.wait_for(lock, limit, [&] { return notified_ != taken_ || stopped(); });
}

}  // namespace orvex
