// Placeholder implementation: records go nowhere until the logging core
// arrives. Replaced by the Boost.Log based implementation.
#include "logging/logging.hpp"

namespace orvex::logging {

RecordHolder::RecordHolder(Severity severity) { logRecordOpen(*this, severity); }
RecordHolder::~RecordHolder() { close(); }
void RecordHolder::close() noexcept { logRecordClose(*this); }

void logRecordOpen(RecordHolder&, Severity) {}
void logRecordClose(RecordHolder& holder) noexcept {
  holder.stream_.reset();
  holder.record_.reset();
}
bool initLogging(const std::string&, const std::string&) { return true; }
bool initApiLogging(const std::string&) { return true; }
void setLogLevel(int32_t) {}
Severity consoleLogLevel() { return Severity::status; }
Severity fileLogLevel() { return Severity::status; }
void shutdownLogging() {}
void setThreadName(const std::string&) {}
void addCommonLogAttributes() {}
std::ostream& writeSeverity(std::ostream& os, Severity) { return os; }
std::ostream& operator<<(std::ostream& os, Severity s) { return writeSeverity(os, s); }
std::string resolveSourcePath(const std::string& path) { return path; }

}  // namespace orvex::logging
