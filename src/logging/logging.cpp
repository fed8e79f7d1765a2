#include "logging/logging.hpp"

#include "logging/attribute_names.hpp"
#include "logging/log_core.hpp"
#include "logging/log_folder.hpp"
#include "logging/record_format.hpp"
#include "logging/rotating_file_backend.hpp"
#include "logging/statistics_backend.hpp"
#include "utils/process/fork_locks.hpp"

#include <boost/core/null_deleter.hpp>
#include <boost/log/attributes/clock.hpp>
#include <boost/log/attributes/constant.hpp>
#include <boost/log/attributes/current_thread_id.hpp>
#include <boost/log/attributes/value_extraction.hpp>
#include <boost/log/core/core.hpp>
#include <boost/log/keywords/severity.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/sinks/text_ostream_backend.hpp>
#include <boost/log/sources/severity_logger.hpp>
#include <boost/make_shared.hpp>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <thread>

namespace orvex::logging {

namespace detail {
std::atomic<int64_t> recordGate{kLoggingOff};
}  // namespace detail

namespace {

namespace sinks = boost::log::sinks;
namespace fs = boost::filesystem;

using ConsoleSink = sinks::synchronous_sink<sinks::text_ostream_backend>;
using FileSink = sinks::synchronous_sink<RotatingFileBackend>;

constexpr std::uintmax_t kRotationSize = 102400;
constexpr std::uintmax_t kMaxCollectedSize = 16777216;
constexpr std::uintmax_t kMinFreeSpace = 104857600;
constexpr std::size_t kMaxFiles = 512;
// How long the shutdown waits for the records that other threads opened
// before it closed the gate; they are pushed within microseconds.
constexpr std::chrono::seconds kRecordsInFlightBound{1};

std::atomic<int32_t> defaultLevel{3};
std::atomic<int32_t> consoleLevel{3};
std::atomic<int32_t> fileLevel{3};
std::atomic<uint32_t> nextLineId{0};
detail::StatisticsLoggerBackend statistics;
// Records opened and not yet pushed and released. The shutdown closes the
// gate, then waits for this to fall to 0 before it removes and destroys the
// sinks: a record that another thread opened a moment before would otherwise
// be written into a sink under destruction (its file backend closing its
// file and handing it to Boost.Log's collector).
std::atomic<uint32_t> recordsInFlight{0};

// Never destroyed, and with it the logging core that it holds: a record
// that another thread opens while the process exits (its gate still open a
// moment before the shutdown closed it) must not reach a destroyed core.
// Boost's own global logger is a static that the exit destroys.
boost::log::sources::severity_logger_mt<Severity>& globalLogger() {
  static auto* logger = new boost::log::sources::severity_logger_mt<Severity>;
  return *logger;
}

// What the starts set up. Starts, level changes and the shutdown are
// serialized by the mutex; records never take it.
struct LoggingState {
  std::mutex mutex;
  bool on = false;
  // Set by the shutdown, at the end of the process: from then on nothing is
  // made (Boost.Log's file collector, among what a start makes, is a static
  // that the exit destroys after the shutdown), and records go nowhere.
  bool ended = false;
  bool attributesAdded = false;
  bool exitHandlerRegistered = false;
  boost::shared_ptr<ConsoleSink> console;
  boost::shared_ptr<FileSink> file;
  std::string fileFolder;
  std::string filePrefix;
};

// Never destroyed: the exit handler and late log statements of other
// threads may still use it while statics are torn down.
LoggingState& state() {
  static LoggingState* s = [] {
    auto* made = new LoggingState;
    process::forkSafe(process::ForkLockOrder::logState, made->mutex);
    return made;
  }();
  return *s;
}

// Called with the state's mutex held.
void updateGate(const LoggingState& st) {
  int64_t gate = detail::kLoggingOff;
  if (st.on) {
    gate = detail::kNoSinkPasses;
    if (st.console) gate = std::min<int64_t>(gate, consoleLevel.load(std::memory_order_relaxed));
    if (st.file) gate = std::min<int64_t>(gate, fileLevel.load(std::memory_order_relaxed));
  }
  // Sequentially consistent, as the count of records in flight and its look
  // at the gate: a record either sees the gate closed or is waited for.
  detail::recordGate.store(gate, std::memory_order_seq_cst);
}

// Whether every record opened before the gate closed was pushed, within the
// bound.
bool recordsInFlightEnded() {
  const auto until = std::chrono::steady_clock::now() + kRecordsInFlightBound;
  while (recordsInFlight.load(std::memory_order_seq_cst) != 0) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return true;
}

boost::shared_ptr<FileSink> makeFileSink(const std::string& folder, const std::string& prefix) {
  // Boost.Log's collectors are kept in one table of its own, behind its lock.
  const detail::LogCoreUse use;
  auto collector = sinks::file::make_collector(
      boost::log::keywords::target = folder, boost::log::keywords::max_size = kMaxCollectedSize,
      boost::log::keywords::min_free_space = kMinFreeSpace, boost::log::keywords::max_files = kMaxFiles);
  auto backend = boost::make_shared<RotatingFileBackend>(folder, prefix, kRotationSize, collector);
  cleanLogFolder(folder, prefix, kMaxFiles);
  backend->scanForFiles();
  auto sink = boost::make_shared<FileSink>(backend);
  makeLogFormatter(*sink, &fileLogLevel, "%Y-%m-%d %H:%M.%S.%f");
  return sink;
}

void startConsole(LoggingState& st) {
  const detail::LogCoreUse use;
  auto core = boost::log::core::get();
  // Made here, under the start's lock and before the gate opens, not by
  // whichever thread records first: threads that recorded at once while
  // Boost.Log made its parts lazily behind a once-flag of its uninstrumented
  // library were reported by ThreadSanitizer as racing on them.
  (void)globalLogger();
  if (!st.attributesAdded) {
    addCommonLogAttributes();
    setThreadName("main");
    st.attributesAdded = true;
  }
  if (!st.console) {
    auto sink = boost::make_shared<ConsoleSink>();
    sink->locked_backend()->add_stream(boost::shared_ptr<std::ostream>(&std::cerr, boost::null_deleter()));
    sink->locked_backend()->auto_flush(false);
    sink->locked_backend()->set_auto_newline_mode(sinks::insert_if_missing);
    makeLogFormatter(*sink, &consoleLogLevel, "%H:%M.%S.%f");
    core->add_sink(sink);
    st.console = sink;
  }
  core->set_logging_enabled(true);
  st.on = true;
  updateGate(st);
}

// A start in the same folder with the same prefix keeps the running file sink
// (a new one would truncate its files); another folder or prefix replaces it.
void startFile(LoggingState& st, const std::string& prefix, const std::string& requestedFolder) {
  const std::string folder = chooseLogDirectory(prefix, requestedFolder);
  if (folder.empty()) return;
  if (!st.file || st.fileFolder != folder || st.filePrefix != prefix) {
    auto sink = makeFileSink(folder, prefix);
    const detail::LogCoreUse use;
    auto core = boost::log::core::get();
    if (st.file) core->remove_sink(st.file);
    st.file.reset();
    core->add_sink(sink);
    st.file = sink;
    st.fileFolder = folder;
    st.filePrefix = prefix;
    updateGate(st);
  }
  // The host program's standard output is its own; the console line goes to
  // standard error with the console log. It is made whole first and written
  // in one piece under the console sink's lock: written in steps, the steps
  // of threads that set the level at once and the console's records (whose
  // text and line end are written apart) mixed into broken lines.
  const std::string line = "Will log to directory '" + folder + "'\n";
  const auto write = [&line] {
    std::cerr.write(line.data(), static_cast<std::streamsize>(line.size())).flush();
  };
  if (st.console) {
    const detail::LogCoreUse use;
    const auto consoleLock = st.console->locked_backend();
    write();
  } else {
    write();
  }
}

// Flushes, removes and destroys the sinks and closes the gate; forGood at
// the end of the process, for the rest of it.
void shutDown(bool forGood) {
  LoggingState& st = state();
  std::lock_guard<std::mutex> lock(st.mutex);
  st.on = false;
  if (forGood) st.ended = true;
  updateGate(st);
  // A record still in flight after the bound (its thread stopped, say) may
  // yet reach the sinks: they are flushed and left, never destroyed.
  // The wait holds no use of the core: the pushes it waits for take one,
  // and a fork waiting for the core would hold them off for the bound.
  if (!recordsInFlightEnded()) {
    const detail::LogCoreUse use;
    try {
      boost::log::core::get()->flush();
    } catch (...) {
      // Nothing left to report to.
    }
    return;
  }
  const detail::LogCoreUse use;
  try {
    auto core = boost::log::core::get();
    core->flush();
    core->remove_all_sinks();
    core->set_logging_enabled(false);
  } catch (...) {
    // Nothing left to report to at exit.
  }
  st.console.reset();
  st.file.reset();
  st.fileFolder.clear();
  st.filePrefix.clear();
}

// The exit function that the first start registers.
void endLogging() { shutDown(true); }

// Runs once when the library is loaded.
struct LoggingStaticInit {
  LoggingStaticInit() {
    try {
      const detail::LogCoreUse use;
      auto core = boost::log::core::get();
      // Boost.Log's table of attribute names has a lock of its own: the
      // names are made here, before any thread can fork.
      (void)attributeNames();
      if (core->get_global_attributes().empty()) core->set_logging_enabled(false);
    } catch (const std::exception&) {
      std::cerr << "Error: Caught exception during logging initialization." << std::endl;
    }
  }
} loggingStaticInit;

}  // namespace

const AttributeNames& attributeNames() {
  static const AttributeNames* names = new AttributeNames;
  return *names;
}

namespace detail {

void openRecord(RecordHolder& holder, Severity severity, int64_t gate) {
  const uint32_t lineId = nextLineId.fetch_add(1, std::memory_order_relaxed);
  statistics.count(severity);
  if (static_cast<int64_t>(severity) < gate) return;
  // Counted before the gate is read again, which the shutdown closes before
  // it waits for the count (see recordsInFlight).
  recordsInFlight.fetch_add(1, std::memory_order_seq_cst);
  if (recordGate.load(std::memory_order_seq_cst) == kLoggingOff) {
    recordsInFlight.fetch_sub(1, std::memory_order_release);
    return;
  }
  // Boost.Log's stream of the record is taken from a pool of its own: that
  // too within the use.
  const LogCoreUse use;
  try {
    boost::log::record record = globalLogger().open_record(boost::log::keywords::severity = severity);
    if (record) {
      record.attribute_values().insert(attributeNames().lineId,
                                       boost::log::attributes::make_attribute_value(lineId));
      holder.record_ = std::move(record);
      holder.stream_.emplace(holder.record_);
      return;
    }
  } catch (const std::exception&) {
    // A record that cannot be made is dropped; the caller's statement goes on.
    holder.stream_.reset();
    holder.record_.reset();
  }
  recordsInFlight.fetch_sub(1, std::memory_order_release);
}

}  // namespace detail

void logRecordClose(RecordHolder& holder) noexcept {
  // Every open record was counted in flight (openRecord).
  const bool inFlight = static_cast<bool>(holder.record_);
  const detail::LogCoreUse use;
  try {
    if (holder.record_) {
      holder.stream_->flush();
      holder.stream_.reset();
      globalLogger().push_record(boost::move(holder.record_));
    }
  } catch (...) {
    // A sink that fails must not end the caller; the record is lost.
  }
  holder.stream_.reset();
  holder.record_.reset();
  if (inFlight) recordsInFlight.fetch_sub(1, std::memory_order_release);
}

bool initLogging(const std::string& prefix, const std::string& requestedFolder) {
  LoggingState& st = state();
  std::lock_guard<std::mutex> lock(st.mutex);
  if (st.ended) return true;
  try {
    startConsole(st);
  } catch (const std::exception& e) {
    std::cerr << "Error: Caught exception '" << e.what() << "' during console logging start." << std::endl;
    return false;
  }
  try {
    startFile(st, prefix, requestedFolder);
  } catch (const std::exception& e) {
    std::cerr << "Warning: Caught exception '" << e.what()
              << "' during file logging start. Will not log to file." << std::endl;
  }
  if (!st.exitHandlerRegistered) {
    st.exitHandlerRegistered = std::atexit(&endLogging) == 0;
  }
  return true;
}

bool initApiLogging(const std::string& prefix) { return initLogging(prefix, rememberedLogDirectory()); }

void setLogLevel(int32_t level) {
  LoggingState& st = state();
  std::lock_guard<std::mutex> lock(st.mutex);
  defaultLevel.store(level, std::memory_order_relaxed);
  consoleLevel.store(level, std::memory_order_relaxed);
  fileLevel.store(level, std::memory_order_relaxed);
  updateGate(st);
}

Severity consoleLogLevel() { return static_cast<Severity>(consoleLevel.load(std::memory_order_relaxed)); }

Severity fileLogLevel() { return static_cast<Severity>(fileLevel.load(std::memory_order_relaxed)); }

void shutdownLogging() { shutDown(false); }

void setThreadName(const std::string& name) {
  const detail::LogCoreUse use;
  boost::log::core::get()->add_thread_attribute(
      attributeNames().threadName, boost::log::attributes::constant<std::string>(name.substr(0, 15)));
}

void addCommonLogAttributes() {
  const detail::LogCoreUse use;
  auto core = boost::log::core::get();
  core->add_global_attribute(attributeNames().timeStamp, boost::log::attributes::local_clock());
  core->add_global_attribute(attributeNames().threadId, boost::log::attributes::current_thread_id());
}

uint64_t logRecordCount(Severity severity) { return statistics.counter(severity); }

}  // namespace orvex::logging
