#pragma once
// The process-wide log. Every part of the library logs through
// logRecordOpen/logRecordClose, normally by way of OX_LOG:
//
//   OX_LOG(Severity::warning) << "Lost " << n << " samples";
//
// While logging is off (the state after loading, until the first start) a log
// statement costs one relaxed atomic load and nothing else: the message is
// not even formatted. While it is on, a record that no console or file
// threshold lets through takes a line number and is counted, but no Boost.Log
// record is opened for it.

#include <boost/log/core/record.hpp>
#include <boost/log/sources/record_ostream.hpp>

#include <atomic>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace orvex::logging {

// Any other value may be used on a record; it is written as an empty text.
enum class Severity : int32_t {
  trace = 0,
  debug = 1,
  info = 2,
  status = 3,
  warning = 4,
  error = 5,
  fatal = 6
};

class RecordHolder;

namespace detail {
// kLoggingOff while logging is off; otherwise the lowest severity that the
// console or the file sink may let through (kNoSinkPasses when none can).
inline constexpr int64_t kLoggingOff = std::numeric_limits<int64_t>::max();
inline constexpr int64_t kNoSinkPasses = int64_t{std::numeric_limits<int32_t>::max()} + 1;
extern std::atomic<int64_t> recordGate;

// The part of logRecordOpen behind the gate: numbers and counts the record
// and opens a Boost.Log record when the gate lets its severity through.
void openRecord(RecordHolder& holder, Severity severity, int64_t gate);
}  // namespace detail

inline void logRecordOpen(RecordHolder& holder, Severity severity);
void logRecordClose(RecordHolder& holder) noexcept;

// An open log record and its text stream; valid() tells whether some sink
// accepted the record. Closing pushes it to the sinks.
class RecordHolder {
 public:
  RecordHolder() = default;
  explicit RecordHolder(Severity severity) { logRecordOpen(*this, severity); }
  ~RecordHolder() { close(); }
  RecordHolder(const RecordHolder&) = delete;
  RecordHolder& operator=(const RecordHolder&) = delete;

  bool valid() const noexcept { return static_cast<bool>(record_); }
  boost::log::record_ostream& stream() { return *stream_; }
  void close() noexcept {
    if (record_) logRecordClose(*this);
  }

 private:
  friend void detail::openRecord(RecordHolder&, Severity, int64_t);
  friend void logRecordClose(RecordHolder&) noexcept;
  boost::log::record record_;
  std::optional<boost::log::record_ostream> stream_;
};

// Opens a record at the severity. The holder stays invalid while logging is
// off and when no sink accepts the record.
inline void logRecordOpen(RecordHolder& holder, Severity severity) {
  // Acquire: a record that passes the gate sees the logger and sinks that
  // the start made before it opened the gate.
  const int64_t gate = detail::recordGate.load(std::memory_order_acquire);
  if (gate != detail::kLoggingOff) detail::openRecord(holder, severity, gate);
}

// Pushes a valid record to the sinks that accepted it and releases it.
void logRecordClose(RecordHolder& holder) noexcept;

// Starts logging: console (standard error) and, when a usable folder is
// found, rotating files named prefix_YYYYMMDD_NNNNN.log. The sinks are made
// once per process; a later start keeps them and only makes or replaces the
// file sink when the chosen folder or the prefix changed. Returns false only
// when the console part failed.
bool initLogging(const std::string& prefix, const std::string& requestedFolder);
// initLogging with the remembered log folder; the interface passes "oxAPI".
bool initApiLogging(const std::string& prefix);
// Sets the default, console and file thresholds (no range check: above 6
// nothing named passes, below 0 everything does).
void setLogLevel(int32_t level);
Severity consoleLogLevel();
Severity fileLogLevel();
// Flushes, removes the sinks (the last log file is closed and collected) and
// switches logging off, once the records that other threads opened before are
// pushed (within a second; sinks that a record still holds then are flushed
// and left). The same runs at process exit once logging was started, there
// for good: later starts make nothing, level sets are only stored, and records
// go nowhere.
void shutdownLogging();
// Names the calling thread in log records (first 15 bytes; the first name stays).
void setThreadName(const std::string& name);
// Adds the global "TimeStamp" and "ThreadID" attributes to the Boost.Log core
// (an attribute of that name that is there already stays).
void addCommonLogAttributes();
// Writes the severity's name, nothing for values outside 0..6.
std::ostream& writeSeverity(std::ostream& os, Severity severity);
std::ostream& operator<<(std::ostream& os, Severity severity);
// Number of records of a severity (0..6) made while logging was on, whether or
// not a sink wrote them; 0 for other values.
uint64_t logRecordCount(Severity severity);
// Absolute form of a source path recorded at a throw site: absolute paths
// stay as they are, paths relative to the build folder are resolved against it.
std::string resolveSourcePath(const std::string& path);

}  // namespace orvex::logging

#define OX_LOG(severity_expr)                                                                \
  for (::orvex::logging::RecordHolder ox_log_record_(severity_expr); ox_log_record_.valid(); \
       ox_log_record_.close())                                                               \
  ox_log_record_.stream()
