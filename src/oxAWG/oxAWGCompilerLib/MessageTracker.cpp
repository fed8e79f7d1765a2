#include "oxAWG/oxAWGCompilerLib/MessageTracker.hpp"

#include "logging/logging.hpp"

#include <utility>

namespace orvex::awg {

void MessageTracker::reset() {
  inComment_ = false;
  inLineComment_ = false;
  inBlockComment_ = false;
  hasError_ = false;
  line_ = 1;
}

void MessageTracker::setReporter(Reporter reporter) { reporter_ = std::move(reporter); }

void MessageTracker::report(const std::string& message) {
  if (reporter_) {
    reporter_(line_, message);
    return;
  }
  OX_LOG(logging::Severity::warning) << "Line " << line_ << ": Warning not tracked: " << message;
}

// A comment of one kind never opens or closes while one of the other kind is
// open: "/*" inside "//" opens nothing, and a newline inside "/* */" ends
// nothing.
void MessageTracker::beginLineComment() {
  if (inBlockComment_) return;
  inComment_ = true;
  inLineComment_ = true;
}

void MessageTracker::endLineComment() {
  if (inBlockComment_) return;
  inComment_ = false;
  inLineComment_ = false;
}

void MessageTracker::beginBlockComment() {
  if (inLineComment_) return;
  inComment_ = true;
  inBlockComment_ = true;
}

void MessageTracker::endBlockComment() {
  if (inLineComment_) return;
  inComment_ = false;
  inBlockComment_ = false;
}

}  // namespace orvex::awg
