/*
 * Scores a set of PID gains by writing them to the instrument and measuring the error signal that
 * follows. Gains are selected by walking the mode bits in one fixed order, so the vectors read,
 * written and measured line up entry by entry. A measurement writes the gains, syncs, derives its
 * sample count from the stream rate, then polls until it has the samples, a stop is requested or
 * the time runs out. Copies of a tuner share one poll record, so they must not measure at the same
 * time.
 */
#include "modules/pid-advisor/pid_tuner.hpp"

#include "logging/logging.hpp"
#include "oxInterface/oxCore/session/ClientSession.hpp"
#include "utils/exceptions/exceptions.hpp"
#include "utils/text/path_placeholders.hpp"

#include <cctype>
#include <chrono>
#include <cstring>
#include <sstream>

namespace orvex::pidadvisor {

using logging::Severity;

namespace {

// The three tables run in parallel: entry k of each belongs to the same gain, and this order is
// also the order of entries in a gain vector.
constexpr int64_t kModeBits[] = {1, 2, 4, 8};
constexpr const char* kGainNodes[] = {"p", "i", "d", "dlimittimeconstant"};
constexpr const char* kGainLabels[] = {" P = ", " I = ", " D = ", " D Limit TC = "};
constexpr std::chrono::milliseconds kPollTimeout{200};
constexpr double kStreamRate = 220000.0;

// The search has no end test, so the bit must be one of kModeBits; bit 4 gives index 2, the entry
// of "d".
std::size_t bitIndex(int64_t bit) {
  std::size_t k = 0;
  while (kModeBits[k] != bit) ++k;
  return k;
}

NodePath pidPath(const std::string& device, int64_t index, const char* leaf) {
  PathPlaceholders placeholders("device", device);
  placeholders.set("pid", std::to_string(index));
  return NodePath(expandPlaceholders(placeholders, std::string("/$device$/pids/$pid$/") + leaf));
}

std::string lowered(const uint8_t* text, std::size_t size) {
  // strnlen stops at the field's size, so a path that fills the field without a terminator is not
  // read past its end.
  std::string out(reinterpret_cast<const char*>(text), strnlen(reinterpret_cast<const char*>(text), size));
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

class PidTuner::Subscription {
 public:
  Subscription(ClientSession& session, NodePath path) : session_(session), path_(std::move(path)) {
    session_.subscribe(path_);
  }
  ~Subscription() {
    // An exception that left the destructor would end the process, so a failed unsubscribe is only
    // logged.
    try {
      session_.unsubscribe(path_);
    } catch (const OXException&) {
      OX_LOG(Severity::warning) << "Could not unsubscribe PID stream.";
    }
  }
  // A copy would unsubscribe the same path a second time; tuners share one object through a
  // shared_ptr instead.
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;

 private:
  ClientSession& session_;
  NodePath path_;
};

PidTuner::PidTuner(ClientSession& session, const std::string& device, int64_t index,
                   const PidAdvisorSettings& settings, const std::atomic<bool>* stopFlag)
    : session_(&session),
      device_(device),
      index_(index),
      settings_(settings),
      stopFlag_(stopFlag),
      errorPath_(pidPath(device, index, "stream/error")),
      ratePath_(pidPath(device, index, "stream/rate")),
      event_(std::make_shared<OXEvent>()) {
  // Held by a member before the rate is set: if setDouble throws, the member is destroyed and the
  // subscription ends with it.
  subscription_ = std::make_shared<Subscription>(session, errorPath_);
  session.setDouble(ratePath_, kStreamRate);
}

NodePath PidTuner::gainPath(int64_t bit) const { return pidPath(device_, index_, kGainNodes[bitIndex(bit)]); }

// Mode 5 selects bits 1 and 4, so the result holds P and then D, with no gap for I.
std::vector<double> PidTuner::startVector() {
  std::vector<double> start;
  for (const int64_t bit : kModeBits)
    if ((settings_.tunerMode & bit) != 0) start.push_back(session_->getDouble(gainPath(bit)));
  return start;
}

void PidTuner::writeGains(const std::vector<double>& x) {
  // Counts selected gains only. A short x throws at the first missing entry, after the gains
  // before it were written; surplus entries are ignored.
  std::size_t next = 0;
  for (const int64_t bit : kModeBits)
    if ((settings_.tunerMode & bit) != 0) session_->setDouble(gainPath(bit), x.at(next++));
}

double PidTuner::operator()(const std::vector<double>& x) {
  std::ostringstream text;
  std::size_t next = 0;
  for (const int64_t bit : kModeBits) {
    if ((settings_.tunerMode & bit) == 0) continue;
    const double value = x.at(next++);
    session_->setDouble(gainPath(bit), value);
    text << kGainLabels[bitIndex(bit)] << value;
  }
  OX_LOG(Severity::debug) << text.str();
  session_->sync();

  // The rate is read back, so the count follows what the instrument reports rather than
  // kStreamRate. At 220000 per second, 0.5 s asks for 110000 samples.
  const double rate = session_->getDouble(ratePath_);
  const double wanted = settings_.tunerAverageTime * rate;
  const auto count = wanted > 0.0 ? static_cast<uint64_t>(wanted) : uint64_t{0};
  uint64_t n = 0;
  double mean = 0.0;
  double sumOfSquares = 0.0;
  // Without it an instrument that sends no error samples (another firmware,
  // a disabled stream) would hold the module thread until a stop request.
  const auto limit = std::chrono::duration<double>(10.0 * settings_.tunerAverageTime + 2.0);
  // An average time of 0.5 s allows 7 s. The steady clock keeps the limit independent of changes
  // to the system time.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::nanoseconds>(limit);
  OXEvent& event = *event_;
  while (n < count) {
    // Tested once per poll, so a stop request can wait for about one poll timeout.
    if (stopFlag_ != nullptr && stopFlag_->load()) OX_THROW(OXInterruptException());
    if (std::chrono::steady_clock::now() > deadline) {
      OX_THROW(OXException("PID tuning: the error stream " + errorPath_.str() + " delivered " +
                           std::to_string(n) + " of " + std::to_string(count) + " samples in " +
                           std::to_string(limit.count()) + " s."));
    }
    session_->poll(event, kPollTimeout);
    if (event.valueType == 0 || event.count == 0) continue;
    // The session may deliver events of other nodes too; their samples must not enter the
    // statistics.
    if (lowered(event.path, sizeof event.path) != errorPath_.str()) continue;
    const auto* bytes = static_cast<const unsigned char*>(event.value);
    const bool plain = event.valueType == OX_VALUE_TYPE_DOUBLE_UNTIMED;
    for (uint32_t k = 0; k < event.count && n < count; ++k) {
      double value = 0.0;
      // Untimed samples are bare 8-byte doubles; the others are 16-byte records with the value in
      // the second half. Sample 2 starts at byte 16 or at byte 40. memcpy needs no alignment of
      // the buffer.
      std::memcpy(&value, bytes + (plain ? 8 * std::size_t{k} : 16 * std::size_t{k} + 8), sizeof value);
      ++n;
      // Running mean and sum of squared deviations, without storing samples: 1 and 3 give mean 2
      // and sum 2, so variance 1 and cost 1 + 4 = 5.
      const double delta = value - mean;
      mean += delta / static_cast<double>(n);
      sumOfSquares += delta * (value - mean);
    }
  }
  const double variance = sumOfSquares / static_cast<double>(n);
  return variance * variance + mean * mean;
}

}  // namespace orvex::pidadvisor
