#pragma once
// The log records of a test: switches the process-wide logging on at every
// severity (files in a temporary folder of its own) and captures the texts
// written while it lives. A capture that would see nothing fails the test
// at once, where it is made, instead of in a later check on missing texts.

#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

#include <string>
#include <vector>

namespace orvex::testing {

class CapturedLog {
 public:
  // Throws (which fails the test, also from a fixture's constructor) when
  // logging cannot start or the capture is not live.
  CapturedLog();

  std::vector<std::string> messages() const { return capture_.messages(); }
  bool contains(const std::string& text) const { return capture_.contains(text); }
  // How many records contain `text`.
  std::size_t count(const std::string& text) const;
  void clear() { capture_.clear(); }
  // The folder of the log files.
  const TempDir& folder() const { return folder_; }

 private:
  TempDir folder_;
  bool started_;
  LogCapture capture_;
};

}  // namespace orvex::testing
