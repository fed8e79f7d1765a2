/*
 * Collects the library's log texts during a test and condenses them into a digest, which
 * DigestOnFailure attaches when the test recorded something new during its life.
 */
#include "support/captured_log.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace orvex::testing {

// The members are built in declaration order, so logging is started before the capture is made.
CapturedLog::CapturedLog() : folder_("oxlog"), started_(startLoggingForCapture(folder_.str())) {
  if (!started_) throw std::runtime_error("logging did not start in " + folder_.str());
  if (!capture_.live()) throw std::runtime_error("the log capture is not live");
}

std::size_t CapturedLog::count(const std::string& text) const {
  std::size_t n = 0;
  for (const std::string& message : capture_.messages()) n += message.find(text) != std::string::npos ? 1 : 0;
  return n;
}

std::string CapturedLog::digest(std::size_t limit) const {
  std::vector<std::pair<std::string, std::size_t>> seen;
  for (const std::string& message : capture_.messages()) {
    // Cut before comparing, so texts that differ only after 200 characters share one line. Once
    // the limit is reached new texts are dropped, but known ones still count up.
    std::string text = message.substr(0, 200);
    const auto found = std::find_if(seen.begin(), seen.end(), [&](const auto& e) { return e.first == text; });
    if (found != seen.end()) {
      ++found->second;
    } else if (seen.size() < limit) {
      seen.emplace_back(std::move(text), 1);
    }
  }
  std::string digest;
  for (const auto& [text, n] : seen) digest += std::to_string(n) + "x " + text + "\n";
  return digest;
}

namespace {
// Needs a running test, as current_test_info is null outside one.
int recordedFailures() {
  return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
}
}  // namespace

DigestOnFailure::DigestOnFailure(CapturedLog& log) : log_(log), failures_(recordedFailures()) {}

DigestOnFailure::~DigestOnFailure() {
  // The digest has to be taken before the clear below empties the log.
  if (recordedFailures() > failures_) ADD_FAILURE() << "the library logged:\n" << log_.digest();
  log_.clear();
}

}  // namespace orvex::testing
