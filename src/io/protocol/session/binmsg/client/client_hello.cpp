#include "io/protocol/session/binmsg/client/client_hello.hpp"

#include "io/protocol/session/binmsg/framing/corrupted_data.hpp"
#include "io/protocol/session/binmsg/framing/message_types.hpp"
#include "io/protocol/session/binmsg/framing/payload.hpp"
#include "io/session/io_session_raw.hpp"
#include "logging/logging.hpp"
#include "utils/exceptions/exceptions.hpp"
#include "utils/numeric/version.hpp"
#include "utils/text/regex.hpp"

#include <boost/algorithm/string/trim.hpp>
#include <boost/system/system_error.hpp>

#include <thread>

namespace orvex::binmsg {

using logging::Severity;
using session_protocol::ReceiveQueue;
using session_protocol::SessionRawSequence;

namespace {

// Made at load and never destroyed: the library's threads may still greet a
// server as the process exits.
const std::string& kLineBelowV4 =
    *new const std::string("proto bin r" + std::to_string(packByteVersion(ownVersion())) + "\n");
const std::string& kLineV4 =
    *new const std::string("proto bin v4 r" + std::to_string(packByteVersion(ownVersion())) + "\n");
const std::string& kKt2LineLevel1 = *new const std::string("proto bin\n");
const std::string& kKt2LineLevel0 = *new const std::string("proto bin 0\n");

constexpr Version kMinimumCurrent{0, 0, 27000};
constexpr Version kMinimumKt2{0, 0, 34346};
constexpr Version kAcknowledgedSetsFrom{22, 2, 0};
constexpr Version kTransactionsFrom{0, 0, 63300};
constexpr Version kNewTransactionMessagesFrom{22, 4, 0};

const boost::regex& kt2Banner() {
  static const boost::regex& pattern =
      orvex::utils::lastingRegex("zeDodiza V([0-9]+)\\.([0-9]+) revision ([0-9]+).*");
  return pattern;
}

const boost::regex& currentBanner() {
  static const boost::regex& pattern =
      orvex::utils::lastingRegex("oxDataServer V([0-9]+)\\.([0-9]+) revision ([0-9]+).*");
  return pattern;
}

uint64_t parseRevision(const std::string& digits) {
  // Digits beyond 64 bits cannot name a real revision; keep the low part
  // rather than fail on a number the version helpers reduce anyway.
  uint64_t value = 0;
  for (const char c : digits) value = value * 10 + static_cast<uint64_t>(c - '0');
  return value;
}

// Characters of an unknown greeting that a failure quotes.
constexpr std::size_t kQuotedGreeting = 80;

// Only the last nine decimal digits carry the version (MMmmBBBBB).
Version serverVersion(uint64_t revision) {
  return unpackDecimalVersion(static_cast<uint32_t>(revision % 1000000000u));
}

std::string readBanner(IoSessionRaw& session) {
  try {
    return session.readLine();
  } catch (const OXTimeoutException& e) {
    OX_THROW(ApiConnectionException(
        std::string("The server accepted the TCP connection but sent no greeting: ") + e.what()));
  } catch (const boost::system::system_error& e) {
    OX_THROW(ApiConnectionException("The connection failed before the data server's hello: " +
                                    e.code().message()));
  } catch (const OXIOException& e) {
    OX_THROW(ApiConnectionException(std::string("Invalid data server hello. ") + e.what()));
  }
}

// Waits for the first available message with tag 0; it is locked while the
// caller looks at it.
SessionRawSequence& waitForHelloReply(IoSessionRaw& session, ReceiveQueue& queue,
                                      std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    for (auto& message : queue) {
      if (message.isAvailable() && message.tag() == 0) {
        message.lock();
        return message;
      }
    }
    const std::size_t before = queue.size();
    try {
      session.receive(queue);
    } catch (const OXIOException& e) {
      OX_THROW(ApiConnectionException(std::string("The connection failed during the hello. ") + e.what()));
    }
    if (queue.size() != before) continue;
    if (std::chrono::steady_clock::now() >= deadline) {
      OX_LOG(Severity::debug) << "The data server did not answer the hello within " << timeout.count()
                              << " ms.";
      OX_THROW(ApiTimeoutException());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Marks the reply consumed whichever way its handling ends.
struct ReleaseOnExit {
  SessionRawSequence& message;
  ~ReleaseOnExit() {
    message.unlock();
    message.markConsumed();
  }
};

void applyFeatureFlags(HelloOutcome& outcome) {
  const Version revision = serverVersion(outcome.serverRevision);
  if (!outcome.kt2Server && versionLess(revision, kAcknowledgedSetsFrom)) {
    OX_LOG(Severity::warning) << "Data Server does not return acknowledged values for syncSet.";
  } else {
    outcome.acknowledgedSetValues = true;
  }
  if (outcome.kt2Server) return;
  if (versionLess(revision, kTransactionsFrom)) {
    OX_LOG(Severity::warning) << "Data Server without support of transactions and high-level get.";
    return;
  }
  outcome.transactions = true;
  outcome.newGet = true;
  outcome.newTransactionMessages = !versionLess(revision, kNewTransactionMessagesFrom);
}

}  // namespace

const std::string& clientProtocolLine(OXAPIVersion_enum level) { return level < 4 ? kLineBelowV4 : kLineV4; }

const std::string& kt2ProtocolLine(OXAPIVersion_enum level) {
  return level == 0 ? kKt2LineLevel0 : kKt2LineLevel1;
}

HelloOutcome runClientHello(IoSessionRaw& session, ReceiveQueue& queue, OXAPIVersion_enum level,
                            std::chrono::milliseconds replyTimeout) {
  HelloOutcome outcome;
  const std::string banner = readBanner(session);

  boost::smatch groups;
  const std::string* reply = nullptr;
  Version minimum;
  if (boost::regex_match(banner, groups, kt2Banner())) {
    if (level >= 2) {
      OX_LOG(Severity::debug) << "The data server is of the old generation, which speaks the API levels 0 "
                                 "and 1 only, not "
                              << static_cast<int32_t>(level) << ".";
      OX_THROW(ApiLevelException());
    }
    reply = &kt2ProtocolLine(level);
    minimum = kMinimumKt2;
    outcome.kt2Server = true;
  } else if (boost::regex_match(banner, groups, currentBanner())) {
    reply = &clientProtocolLine(level);
    minimum = kMinimumCurrent;
  } else {
    const std::string greeting = boost::algorithm::trim_copy(banner);
    OX_LOG(Severity::debug) << "Data Server hello string is not recognized: '" << greeting << "'";
    OX_THROW(ApiConnectionException("The server's greeting '" + greeting.substr(0, kQuotedGreeting) +
                                    (greeting.size() > kQuotedGreeting ? "...'" : "'") +
                                    " is not that of a data server."));
  }

  outcome.serverRevision = parseRevision(groups[3].str());
  const Version revision = serverVersion(outcome.serverRevision);
  if (versionLess(revision, minimum)) {
    OX_LOG(Severity::error) << "Data Server v" << versionToString(revision) << " is below minimum v"
                            << versionToString(minimum) << " required by API "
                            << versionToString(ownVersion());
    OX_THROW(ApiConnectionException("The data server's revision " + versionToString(revision) +
                                    " is below the minimum " + versionToString(minimum) +
                                    " this library needs."));
  }

  session.writeRaw(reinterpret_cast<const uint8_t*>(reply->data()), reply->size());
  try {
    session.flush();
  } catch (const OXIOException& e) {
    OX_THROW(ApiConnectionException(std::string("The connection failed during the hello. ") + e.what()));
  }

  SessionRawSequence& answer = waitForHelloReply(session, queue, replyTimeout);
  ReleaseOnExit release{answer};
  switch (answer.type()) {
    case toWire(MessageType::helloAccept):
      applyFeatureFlags(outcome);
      return outcome;
    case toWire(MessageType::error): {
      if (answer.size() < 2) session_protocol::reportCorruptedData();
      const ErrorReply refusal = parseErrorReply(answer);
      if (refusal.text) OX_THROW(ApiServerException(refusal.code, *refusal.text));
      OX_THROW(ApiServerException(refusal.code));
    }
    default:
      OX_THROW(ApiConnectionException("The data server answered the hello with a message of type " +
                                      std::to_string(answer.type()) + "."));
  }
}

}  // namespace orvex::binmsg
