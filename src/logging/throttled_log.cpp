#include "logging/throttled_log.hpp"

#include "utils/process/fork_locks.hpp"

#include <chrono>
#include <functional>
#include <limits>

namespace orvex::logging {

namespace {

constexpr int64_t kMaxNs = std::numeric_limits<int64_t>::max();

// The window in nanoseconds, saturated so that huge windows mean "forever"
// instead of wrapping around to short ones.
int64_t windowNs(uint64_t windowSeconds) {
  constexpr uint64_t kPerSecond = 1000000000;
  return windowSeconds > static_cast<uint64_t>(kMaxNs) / kPerSecond
             ? kMaxNs
             : static_cast<int64_t>(windowSeconds * kPerSecond);
}

int64_t monotonicNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// Never destroyed: any thread may log as the process exits. Made and its
// lock registered as the library loads: a child forked while a parent
// thread held it would wait for ever in its first throttled line.
LogThrottle& LogThrottle::instance() {
  static LogThrottle* throttle = [] {
    auto* made = new LogThrottle;
    process::forkSafe(process::ForkLockOrder::logThrottle, made->mutex_);
    return made;
  }();
  return *throttle;
}

namespace {
[[maybe_unused]] const LogThrottle& throttleAtLoad = LogThrottle::instance();
}  // namespace

bool LogThrottle::shouldEmit(const std::string& text, uint64_t windowSeconds) {
  return shouldEmit(text, windowSeconds, monotonicNs());
}

bool LogThrottle::shouldEmit(const std::string& text, uint64_t windowSeconds, int64_t nowNs) {
  const uint64_t hash = std::hash<std::string>{}(text);
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = entries_.find(hash);
  if (found != entries_.end()) {
    const int64_t elapsed = nowNs - found->second.emittedNs;
    pruneLocked(nowNs);
    if (elapsed <= windowNs(windowSeconds)) return false;
  } else {
    pruneLocked(nowNs);
  }
  // An entry that outlived the pruning keeps its time and window.
  entries_.emplace(hash, Entry{windowSeconds, nowNs});
  return true;
}

void LogThrottle::prune(int64_t nowNs) {
  std::lock_guard<std::mutex> lock(mutex_);
  pruneLocked(nowNs);
}

void LogThrottle::pruneLocked(int64_t nowNs) {
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (windowNs(it->second.windowSeconds) < nowNs - it->second.emittedNs) {
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
}

ThrottledLog::~ThrottledLog() {
  try {
    const std::string text = stream_.str();
    if (LogThrottle::instance().shouldEmit(text, windowSeconds_)) OX_LOG(severity_) << text;
  } catch (...) {
    // A line that cannot be handed on is dropped; the caller goes on.
  }
}

}  // namespace orvex::logging
