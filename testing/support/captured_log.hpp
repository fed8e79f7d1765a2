#pragma once
// The log records of a test: switches the process-wide logging on at every
// severity (files in a temporary folder of its own) and captures the texts
// written while it lives. A capture that would see nothing fails the test
// at once, where it is made, instead of in a later check on missing texts.

#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

#include <functional>
#include <string>
#include <utility>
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
  // LogCapture::onRecord.
  void onRecord(std::function<void(const std::string&)> hook) { capture_.onRecord(std::move(hook)); }
  // The distinct texts captured, in the order first seen, a line each with
  // its count ("3x text"): at most `limit` texts, each cut to 200 characters.
  std::string digest(std::size_t limit = 30) const;
  // The folder of the log files.
  const TempDir& folder() const { return folder_; }

 private:
  TempDir folder_;
  bool started_;
  LogCapture capture_;
};

// While it lives, a failure of the running test adds the log's digest as one
// more failure when it goes, so that a test failing on another machine says
// what the library logged; the log is cleared either way.
class DigestOnFailure {
 public:
  explicit DigestOnFailure(CapturedLog& log);
  ~DigestOnFailure();
  DigestOnFailure(const DigestOnFailure&) = delete;
  DigestOnFailure& operator=(const DigestOnFailure&) = delete;

 private:
  CapturedLog& log_;
  int failures_;  // recorded failures of the running test when it was made
};

}  // namespace orvex::testing
