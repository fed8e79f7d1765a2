#pragma once
// The process-wide log. Every part of the library logs through
// logRecordOpen/logRecordClose, normally by way of OX_LOG:
//
//   OX_LOG(Severity::warning) << "Lost " << n << " samples";
//
// While logging is off (the state after loading, until the first start) a log
// statement costs one relaxed check and nothing else: the message is not even
// formatted.

#include <boost/log/core/record.hpp>
#include <boost/log/sources/record_ostream.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace orvex::logging {

// Any other value may be used on a record; it is written as an empty text.
enum class Severity : int32_t { trace = 0, debug = 1, info = 2, status = 3, warning = 4, error = 5, fatal = 6 };

// An open log record and its text stream; valid() tells whether some sink
// accepted the record. Closing pushes it to the sinks.
class RecordHolder {
 public:
  RecordHolder() = default;
  explicit RecordHolder(Severity severity);
  ~RecordHolder();
  RecordHolder(const RecordHolder&) = delete;
  RecordHolder& operator=(const RecordHolder&) = delete;

  bool valid() const noexcept { return static_cast<bool>(record_); }
  boost::log::record_ostream& stream() { return *stream_; }
  void close() noexcept;

 private:
  friend void logRecordOpen(RecordHolder&, Severity);
  friend void logRecordClose(RecordHolder&) noexcept;
  boost::log::record record_;
  std::optional<boost::log::record_ostream> stream_;
};

void logRecordOpen(RecordHolder& holder, Severity severity);
void logRecordClose(RecordHolder& holder) noexcept;

// Starts logging (console and, when a folder is usable, rotating files).
// Returns false only when the console part failed.
bool initLogging(const std::string& prefix, const std::string& requestedFolder);
// initLogging with the remembered log folder; the interface passes "oxAPI".
bool initApiLogging(const std::string& prefix);
void setLogLevel(int32_t level);
Severity consoleLogLevel();
Severity fileLogLevel();
void shutdownLogging();
// Names the calling thread in log records (first 15 bytes; the first name stays).
void setThreadName(const std::string& name);
void addCommonLogAttributes();
// Writes the severity's name, nothing for values outside 0..6.
std::ostream& writeSeverity(std::ostream& os, Severity severity);
std::ostream& operator<<(std::ostream& os, Severity severity);
// Absolute form of a source path recorded at a throw site.
std::string resolveSourcePath(const std::string& path);

}  // namespace orvex::logging

#define OX_LOG(severity_expr)                                                          \
  for (::orvex::logging::RecordHolder ox_log_record_(severity_expr); ox_log_record_.valid(); \
       ox_log_record_.close())                                                          \
  ox_log_record_.stream()
