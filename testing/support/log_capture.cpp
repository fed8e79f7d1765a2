#include "log_capture.hpp"

#include "logging/log_core.hpp"
#include "logging/logging.hpp"
#include "logging/throttled_log.hpp"

#include <boost/log/core/core.hpp>
#include <boost/log/expressions.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/sync_frontend.hpp>

#include <algorithm>
#include <cstdint>
#include <limits>

namespace orvex::testing {

struct LogCapture::State {
  mutable std::mutex mutex;
  std::vector<std::string> messages;
  std::function<void(const std::string&)> hook;
};

namespace {

class CaptureBackend : public boost::log::sinks::basic_formatted_sink_backend<char> {
 public:
  explicit CaptureBackend(std::shared_ptr<LogCapture::State> state) : state_(std::move(state)) {}
  void consume(const boost::log::record_view&, const string_type& message) {
    std::function<void(const std::string&)> hook;
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      state_->messages.push_back(message);
      hook = state_->hook;
    }
    if (hook) hook(message);
  }

 private:
  std::shared_ptr<LogCapture::State> state_;
};

using CaptureSink = boost::log::sinks::synchronous_sink<CaptureBackend>;
constexpr const char* probeText = "log capture probe";

}  // namespace

LogCapture::LogCapture() : state_(std::make_shared<State>()) {
  // The throttle is the process's: a text that an earlier test of the same
  // program let through would stay suppressed for its window, and a test
  // would see its own records only when it ran alone. Pruning at the end of
  // time forgets every text of a bounded window.
  logging::LogThrottle::instance().prune(std::numeric_limits<int64_t>::max());
  auto sink = boost::make_shared<CaptureSink>(boost::make_shared<CaptureBackend>(state_));
  sink->set_formatter(boost::log::expressions::stream << boost::log::expressions::smessage);
  {
    // As every call into the logging core: a fork must not find it held.
    const logging::detail::LogCoreUse use;
    boost::log::core::get()->add_sink(sink);
  }
  sink_ = sink;
  OX_LOG(logging::Severity::fatal) << probeText;
  live_ = contains(probeText);
  clear();
}

LogCapture::~LogCapture() {
  {
    const logging::detail::LogCoreUse use;
    boost::log::core::get()->remove_sink(boost::static_pointer_cast<CaptureSink>(sink_));
  }
  // A thread that logs may still be in this sink: the logging core hands a
  // record to its sinks outside its lock, each held by a reference taken
  // inside the logging library, whose counts ThreadSanitizer does not see,
  // so that the sink freed here after such a call reads as a race with it.
  // The sink is kept for the process instead (a few hundred bytes), without
  // its messages, and without the hook, which may name what the test that
  // set it has ended.
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    std::vector<std::string>().swap(state_->messages);
    state_->hook = nullptr;
  }
  struct Kept {
    std::mutex mutex;
    std::vector<boost::shared_ptr<void>> sinks;
  };
  static Kept* const kept = new Kept;  // never freed: a thread may log at exit
  std::lock_guard<std::mutex> lock(kept->mutex);
  kept->sinks.push_back(std::move(sink_));
}

std::vector<std::string> LogCapture::messages() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->messages;
}

bool LogCapture::contains(const std::string& text) const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return std::any_of(state_->messages.begin(), state_->messages.end(),
                     [&text](const std::string& m) { return m.find(text) != std::string::npos; });
}

bool startLoggingForCapture(const std::string& folder) {
  if (!logging::initLogging("capture", folder)) return false;
  logging::setLogLevel(0);
  return true;
}

void LogCapture::onRecord(std::function<void(const std::string&)> hook) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->hook = std::move(hook);
}

void LogCapture::clear() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->messages.clear();
}

}  // namespace orvex::testing
