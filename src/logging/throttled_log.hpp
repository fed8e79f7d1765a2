#pragma once
// Log lines that may repeat many times a second (a lost sample, a malformed
// frame) reach the log at most once per time window for the same text:
//
//   ThrottledLog(Severity::warning, 5) << "Lost " << n << " samples";

#include "logging/logging.hpp"

#include <cstdint>
#include <map>
#include <mutex>
#include <sstream>
#include <string>

namespace orvex::logging {

// Remembers, per hash of a text, when the text was last let through.
// Texts whose hashes collide share one entry.
class LogThrottle {
 public:
  // The one throttle of the process, made on first use.
  static LogThrottle& instance();

  // True when the text may be written now; then the emission is recorded.
  // The window runs from the last time the text was let through (elapsed
  // time equal to the window still suppresses it).
  bool shouldEmit(const std::string& text, uint64_t windowSeconds);
  // As above at a given time of the monotonic clock (nanoseconds).
  bool shouldEmit(const std::string& text, uint64_t windowSeconds, int64_t nowNs);
  // Forgets the texts whose own window has passed at `nowNs`.
  void prune(int64_t nowNs);

 private:
  struct Entry {
    uint64_t windowSeconds;
    int64_t emittedNs;
  };
  void pruneLocked(int64_t nowNs);

  std::mutex mutex_;
  std::map<uint64_t, Entry> entries_;
};

// Collects one line and writes it as one record when it ends, unless the
// throttle suppresses the text. A text counts as let through even when the
// thresholds then drop the record or logging is off.
class ThrottledLog {
 public:
  ThrottledLog(Severity severity, uint64_t windowSeconds)
      : severity_(severity), windowSeconds_(windowSeconds) {}
  ~ThrottledLog();
  ThrottledLog(const ThrottledLog&) = delete;
  ThrottledLog& operator=(const ThrottledLog&) = delete;

  std::ostream& stream() { return stream_; }
  template <class T>
  ThrottledLog& operator<<(const T& value) {
    stream_ << value;
    return *this;
  }

 private:
  Severity severity_;
  uint64_t windowSeconds_;
  std::ostringstream stream_;
};

}  // namespace orvex::logging
