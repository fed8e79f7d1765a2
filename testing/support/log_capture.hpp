#pragma once
// Collects the texts of the log records written while it lives, through a
// sink of its own on the logging core. Made, it forgets the texts the
// process's log throttle let through, so that a capture sees its test's
// throttled lines however many tests ran before in the same process.

#include <boost/shared_ptr.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace orvex::testing {

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Whether records reach the capture at all (they do not while the logging
  // core drops every record).
  bool live() const { return live_; }
  std::vector<std::string> messages() const;
  bool contains(const std::string& text) const;
  void clear();
  // Called with each record's text on the thread that writes it, after the
  // text is captured: a test can hold that thread where it logs, as a busy
  // machine may. Records written meanwhile by other threads wait.
  void onRecord(std::function<void(const std::string&)> hook);

  struct State;

 private:
  std::shared_ptr<State> state_;
  boost::shared_ptr<void> sink_;
  bool live_ = false;
};

// Switches the process-wide logging on at every severity, with its files in
// `folder`, so that a LogCapture made afterwards sees every record. Logging
// stays on for the rest of the process: for tests that CTest runs in a
// process of their own. Returns false when logging could not start.
bool startLoggingForCapture(const std::string& folder);

}  // namespace orvex::testing
