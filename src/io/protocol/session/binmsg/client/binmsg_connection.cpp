#include "io/protocol/session/binmsg/client/binmsg_connection.hpp"

#include "api/common/event_record.hpp"
#include "api/common/node_value_type.hpp"
#include "io/protocol/session/binmsg/client/client_hello.hpp"
#include "io/protocol/session/binmsg/client/event_filling.hpp"
#include "io/protocol/session/binmsg/client/poll_timer.hpp"
#include "io/protocol/session/binmsg/client/scope_frame_assembler.hpp"
#include "io/protocol/session/binmsg/framing/corrupted_data.hpp"
#include "io/protocol/session/binmsg/framing/message_types.hpp"
#include "logging/logging.hpp"
#include "threading/process_end.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <algorithm>
#include <set>
#include <sstream>
#include <thread>

namespace orvex {

using binmsg::MessageType;
using binmsg::PayloadCursor;
using binmsg::toWire;
using logging::Severity;
using namespace std::chrono_literals;

namespace {

constexpr auto kWriteCheck = 500ms;
constexpr uint64_t kWriteCheckInterval = 50;
// Longest single block on the socket, so that loops look at their other
// deadlines (watchdog, scope continuation) now and then.
constexpr auto kLongestSocketWait = 100ms;
constexpr std::size_t kMaxEventPath = OX_EVENT_PATH_SIZE - 1;

// The path of a streamed value message, without failing on a short one.
std::optional<std::string> valuePath(const session_protocol::SessionRawSequence& message) {
  if (message.size() < 8) return std::nullopt;
  const uint8_t* p = message.data();
  const std::size_t length = static_cast<std::size_t>(p[6]) | static_cast<std::size_t>(p[7]) << 8;
  if (message.size() < 8 + length) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(p + 8), length);
}

std::chrono::milliseconds remainingUntil(std::chrono::steady_clock::time_point deadline,
                                         std::chrono::steady_clock::time_point now) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
  return std::clamp<std::chrono::milliseconds>(left, 0ms, kLongestSocketWait);
}

}  // namespace

void BinmsgConnection::HeldMessage::release() noexcept {
  if (message_ == nullptr) return;
  message_->unlock();
  message_->markConsumed();
  message_ = nullptr;
}

BinmsgConnection::BinmsgConnection() : BinmsgConnection(BinmsgConnectionOptions{}) {}

BinmsgConnection::BinmsgConnection(BinmsgConnectionOptions options)
    : options_(std::move(options)),
      timeTracker_(makeTimeTrackerShared()),
      pollWatchdog_(options_.pollWatchdog),
      writeCheck_(timeTracker_, kWriteCheck, kWriteCheckInterval) {
  pollWatchdog_.restartAt(timeTracker_->timePoint());
  writeCheck_.reset();
}

BinmsgConnection::~BinmsgConnection() { discardSession(); }

std::unique_ptr<ClientConnection> BinmsgConnection::clone() {
  return std::make_unique<BinmsgConnection>(options_);
}

// --- Connecting ---

bool BinmsgConnection::carriesApiLevel(OXAPIVersion_enum level) noexcept {
  return level == 0 || level == 1 || level == 4 || level == 5 || level == 6;
}

void BinmsgConnection::connect(const std::string& host, uint16_t port, OXAPIVersion_enum level) {
  if (!carriesApiLevel(level)) {
    OX_LOG(Severity::debug) << "The binary-message protocol carries the API levels 0, 1, 4, 5 and 6, not "
                            << static_cast<int32_t>(level) << ".";
    OX_THROW(ApiLevelException());
  }
  apiLevel_ = level;
  try {
    // Whatever the old session left in the queue points into its buffers.
    discardSession();
    boost::asio::ip::tcp::endpoint endpoint;
    {
      const std::string name = host.empty() ? std::string("localhost") : host;
      boost::asio::io_context context;
      boost::asio::ip::tcp::resolver resolver(context);
      boost::system::error_code error;
      const auto results =
          resolver.resolve(boost::asio::ip::tcp::v4(), name, std::to_string(port == 0 ? 8005 : port), error);
      if (error || results.empty()) {
        OX_THROW(ApiConnectionException("The host name '" + name + "' could not be resolved: " +
                                        (error ? error.message() : "no address") + "."));
      }
      endpoint = results.begin()->endpoint();
    }
    try {
      session_ = std::make_unique<IoSessionRaw>(endpoint, options_.session);
    } catch (const OXSocketException& e) {
      std::ostringstream text;
      const std::string reason = e.what();
      text << "The TCP connection to " << endpoint << " failed: " << reason;
      if (reason.empty() || reason.back() != '.') text << '.';
      OX_THROW(ApiConnectionException(text.str()));
    }
    const binmsg::HelloOutcome hello = binmsg::runClientHello(*session_, queue_, level, kDefaultTimeout);
    kt2Server_ = hello.kt2Server;
    acknowledgedSetValues_ = hello.acknowledgedSetValues;
    transactions_ = hello.transactions;
    newGet_ = hello.newGet;
    newTransactionMessages_ = hello.newTransactionMessages;
    readClock();
    pollWatchdog_.restartAt(timeTracker_->timePoint());
  } catch (...) {
    discardSession();
    apiLevel_ = 1;
    kt2Server_ = false;
    if (!options_.connectFailureNote.empty()) OX_LOG(Severity::error) << options_.connectFailureNote;
    throw;
  }
}

void BinmsgConnection::disconnect() {
  discardSession();
  apiLevel_ = 1;
  kt2Server_ = false;
}

void BinmsgConnection::discardSession() noexcept {
  session_.reset();
  lost_ = false;
  lostText_.clear();
  queue_.clear();
  errorCursor_.reset();
  waitCursor_.reset();
  pollCursor_.reset();
  scopeAssemblers_.clear();
  otherValuesFirst_ = false;
  strayError_.reset();
}

// --- Request/reply machinery ---

void BinmsgConnection::checkConnected() const {
  if (!session_) OX_THROW(ApiConnectionException());
  // What the dead socket would say again.
  if (lost_) OX_THROW(OXIOConnectionResetException(lostText_));
}

template <class Step>
void BinmsgConnection::onTransport(Step&& step) {
  try {
    step();
  } catch (const OXIOConnectionResetException& e) {
    lost_ = true;
    lostText_ = e.what();
    throw;
  } catch (const OXSocketException& e) {
    lost_ = true;
    lostText_ = e.what();
    throw;
  }
}

void BinmsgConnection::flushOut() {
  onTransport([this] { session_->flush(); });
}

void BinmsgConnection::beginRequest() {
  checkConnected();
  session_->outgoingPayload().clear();
}

uint16_t BinmsgConnection::nextTag() noexcept {
  if (tagCounter_ == 0) tagCounter_ = 1;
  const uint16_t tag = tagCounter_;
  tagCounter_ = static_cast<uint16_t>(tag + 1);
  return tag;
}

std::vector<uint8_t>& BinmsgConnection::payload() { return session_->outgoingPayload(); }

void BinmsgConnection::queue(MessageType type, uint16_t tag) {
  onTransport([&] { session_->sendMessage(toWire(type), tag); });
}

void BinmsgConnection::send(MessageType type, uint16_t tag) {
  queue(type, tag);
  flushOut();
}

BinmsgConnection::HeldMessage BinmsgConnection::request(MessageType type, std::chrono::milliseconds timeout) {
  const uint16_t tag = nextTag();
  send(type, tag);
  return waitFor(tag, timeout);
}

void BinmsgConnection::receive() {
  onTransport([this] { session_->receive(queue_); });
  readClock();
}

void BinmsgConnection::readClock() { timeTracker_->update(); }

void BinmsgConnection::checkLink() {
  checkConnected();
  receive();
}

void BinmsgConnection::checkLinkBeforeWork() {
  checkLink();
  onTransport([this] { session_->checkPeerOpen(); });
}

void BinmsgConnection::waitForInput(std::chrono::milliseconds limit) {
  // Every wait of a request, a reply or a transfer passes here at least
  // every kLongestSocketWait.
  threading::endCallIfProcessEnding();
  if (options_.waitOnSocket) {
    onTransport([&] { session_->waitForInput(limit); });
  } else {
    std::this_thread::sleep_for(1ms);
  }
}

// The backlog is stale when nobody polled for the limit before the
// request's first wait began: neither that wait nor the later ones for the
// same tag (a status, then its value) are a silence of the caller's (see
// PollWatchdog). Tags are never reused by consecutive requests.
TimeTracker::TimePoint BinmsgConnection::requestStart(uint16_t tag) {
  if (tag != watchedTag_) {
    watchedTag_ = tag;
    requestStarted_ = timeTracker_->timePoint();
  }
  return requestStarted_;
}

BinmsgConnection::HeldMessage BinmsgConnection::waitFor(uint16_t tag, std::chrono::milliseconds timeout) {
  readClock();
  const auto started = requestStart(tag);
  const auto deadline = timeTracker_->timePoint() + timeout;
  for (bool firstPass = true;; firstPass = false) {
    scanStrayErrors(tag);
    waitCursor_.sync(queue_);
    if (pollWatchdog_.expiredAt(started)) dropPendingData(true);
    while (waitCursor_.hasMore(queue_.size())) {
      auto& message = queue_[waitCursor_.position()];
      waitCursor_.advance();
      if (message.isAvailable() && message.tag() == tag) return HeldMessage(message);
    }
    // The queue was looked at after the last read: past the deadline, the
    // reply did not come in time.
    const auto now = std::chrono::steady_clock::now();
    if (!firstPass && now >= deadline) OX_THROW(ApiTimeoutException());
    // Wait first, then read: a reply just asked for is not there yet, and a
    // read before the wait would only fail.
    waitForInput(remainingUntil(deadline, now));
    receive();
  }
}

void BinmsgConnection::expectType(const HeldMessage& reply, MessageType type) {
  if (reply.type() != toWire(type)) reportCommandError(*reply);
}

void BinmsgConnection::scanStrayErrors(uint16_t excludedTag) {
  if (strayError_) {
    const binmsg::ErrorReply error = *strayError_;
    strayError_.reset();
    if (error.text) OX_THROW(ApiServerException(error.code, *error.text));
    OX_THROW(ApiServerException(error.code));
  }
  errorCursor_.sync(queue_);
  const SessionRawSequence* first = nullptr;
  while (errorCursor_.hasMore(queue_.size())) {
    auto& message = queue_[errorCursor_.position()];
    errorCursor_.advance();
    if (!message.isAvailable() || message.tag() == 0 || message.tag() == excludedTag ||
        message.type() != toWire(MessageType::error)) {
      continue;
    }
    message.markConsumed();
    if (first == nullptr) first = &message;
  }
  if (first != nullptr) reportCommandError(*first);
}

void BinmsgConnection::dropPendingData(bool log) {
  pollCursor_.sync(queue_);
  waitCursor_.sync(queue_);
  bool dropped = false;
  bool droppedStream = false;
  std::set<std::string> paths;
  // A poll cursor moved on no longer stands on the scope packet that a
  // block was handed out of: the values behind it are simply next.
  if (pollCursor_.position() < waitCursor_.position()) otherValuesFirst_ = false;
  while (pollCursor_.position() < waitCursor_.position() && pollCursor_.hasMore(queue_.size())) {
    auto& message = queue_[pollCursor_.position()];
    pollCursor_.advance();
    if (!message.isAvailable()) continue;
    message.markConsumed();
    dropped = true;
    if (message.tag() == 0 && message.type() == toWire(MessageType::nodeValue)) {
      droppedStream = true;
      if (auto path = valuePath(message)) paths.insert(std::move(*path));
    }
  }
  if (dropped) pollWatchdog_.restartAt(timeTracker_->timePoint());
  if (log && droppedStream) {
    OX_LOG(Severity::warning) << "No poll within " << 10
                              << " sec. Dropped pending data to avoid memory overflow.";
    std::string joined;
    for (const auto& path : paths) joined += (joined.empty() ? "" : ", ") + path;
    OX_LOG(Severity::debug) << "Dropped pending data for paths: " << joined;
  }
}

void BinmsgConnection::reportCommandError(const SessionRawSequence& message) {
  if (message.type() != toWire(MessageType::error)) reportUnexpectedReply();
  const binmsg::ErrorReply error = binmsg::parseErrorReply(message);
  if (error.text) OX_THROW(ApiServerException(error.code, *error.text));
  OX_THROW(ApiServerException(error.code));
}

void BinmsgConnection::reportUnexpectedReply() { OX_THROW(ApiCommandException()); }

uint32_t BinmsgConnection::handleCommandStatus(const HeldMessage& reply, const std::string& path,
                                               const std::string& keyword) {
  PayloadCursor cursor = reply.payload();
  const uint32_t status = cursor.u32();
  if (kt2Server_) {
    if (status == 0) OX_THROW(ApiNotFoundException(path));
    return status;
  }
  switch (status) {
    case 1:
      return 1;
    case 0:
      OX_THROW(ApiNotFoundException(path));
    case 3:
      OX_THROW(ApiInvalidKeywordException(keyword));
    case 4:
      OX_THROW(ApiTypeMismatchException(path));
    default:
      OX_THROW(ApiInternalException("Unexpected status " + std::to_string(status) + " for '" + path + "'."));
  }
}

void BinmsgConnection::checkWritesPaced() {
  if (!writeCheck_.expiredPolling()) return;
  writeCheck_.reset();
  receive();
  scanStrayErrors(0);
}

void BinmsgConnection::noteSubscription() {
  if (!firstSubscriptionPending_) return;
  firstSubscriptionPending_ = false;
  pollWatchdog_.restartAt(timeTracker_->timePoint());
}

// --- Polling ---

bool BinmsgConnection::pollScope(OXEvent& event, const std::string& path) {
  auto& assembler = scopeAssemblers_[path];
  if (!assembler) {
    assembler = std::make_unique<binmsg::ScopeFrameAssembler>(queue_, timeTracker_, path,
                                                              static_cast<uint32_t>(apiLevel_));
  }
  return assembler->processMessage(event, pollCursor_);
}

void BinmsgConnection::poll(OXEvent& event, std::chrono::milliseconds timeout) {
  checkConnected();
  event.valueType = toWord(NodeValueType::NoValue);
  event.count = 0;
  // A poll that finds its event waiting reads no full clock: the watchdog
  // takes the coarse one, and the caller's deadline is fixed by the first
  // reading the poll needs (before it waits, or takes a scope packet whose
  // continuation is timed).
  std::optional<binmsg::PollTimer> timer;
  const auto startTimer = [&]() -> binmsg::PollTimer& {
    if (!timer) {
      readClock();
      timer.emplace(timeTracker_->timePoint(), timeout);
    }
    return *timer;
  };
  bool steppedBack = false;
  for (bool firstPass = true;; firstPass = false) {
    if (!firstPass && !options_.waitOnSocket) readClock();
    pollWatchdog_.notePoll(std::max(coarseNow(), timeTracker_->timePoint()));
    pollCursor_.sync(queue_);
    // A scope shot handed out in blocks keeps its packet at the poll cursor
    // until the shot is done: the values of other paths that came after it
    // get their turn between its blocks.
    if (otherValuesFirst_) {
      otherValuesFirst_ = false;
      if (takeValueBehindScope(event)) return;
    }
    while (pollCursor_.hasMore(queue_.size())) {
      auto& message = queue_[pollCursor_.position()];
      pollCursor_.advance();
      if (!message.isAvailable()) continue;
      if (message.type() != toWire(MessageType::nodeValue) || message.tag() != 0) {
        message.markConsumed();
        if (message.type() == toWire(MessageType::error)) {
          // Nobody waits for this reply any more; keep it for the next
          // command that waits, rather than let it vanish.
          const binmsg::ErrorReply error = binmsg::parseErrorReply(message);
          OX_LOG(Severity::error) << "The data server answered an earlier request (tag " << message.tag()
                                  << ") with error " << error.code << (error.text ? ": " + *error.text : "")
                                  << ".";
          if (message.tag() != 0 && !strayError_) strayError_ = error;
        }
        continue;
      }
      PayloadCursor cursor(message);
      const binmsg::NodeValueHeaderView header = readValueHeader(message, cursor);
      if (header.valueType == toWord(NodeValueType::ScopeWaveLevel4)) {
        startTimer();
        const uint64_t next = pollCursor_.position();
        if (pollScope(event, std::string(header.path))) {
          otherValuesFirst_ = pollCursor_.position() < next;
          return;
        }
        // A packet handed back is taken again at once, and a long run of
        // zero-filling steps gives no event: after the first, the caller's
        // deadline comes first.
        if (pollCursor_.position() < next) {
          if (steppedBack && timer->passedAt(std::chrono::steady_clock::now())) return;
          steppedBack = true;
        }
        continue;
      }
      takeValue(message, cursor, header, event);
      return;
    }
    binmsg::PollTimer& deadline = startTimer();
    threading::endCallIfProcessEnding();
    if (options_.waitOnSocket) {
      const auto limit = deadline.waitAt(std::chrono::steady_clock::now(), kLongestSocketWait);
      onTransport([&] { session_->waitForStream(limit); });
    } else if (!queue_.empty()) {
      std::this_thread::sleep_for(1ms);
    }
    receive();
    for (auto& entry : scopeAssemblers_) {
      if (entry.second->flushOnTimeout(event)) return;
    }
    if (deadline.overAt(timeTracker_->timePoint())) return;
    if (!options_.waitOnSocket) std::this_thread::sleep_for(1ms);
  }
}

binmsg::NodeValueHeaderView BinmsgConnection::readValueHeader(SessionRawSequence& message,
                                                              PayloadCursor& cursor) {
  try {
    return binmsg::readNodeValueHeaderView(cursor);
  } catch (...) {
    // Left unconsumed, it would keep its buffer and every later message in
    // the queue for the rest of the connection.
    message.markConsumed();
    throw;
  }
}

void BinmsgConnection::takeValue(SessionRawSequence& message, PayloadCursor& cursor,
                                 const binmsg::NodeValueHeaderView& header, OXEvent& event) {
  message.markConsumed();
  if (header.path.size() > kMaxEventPath) {
    OX_THROW(ApiLengthException("Node path of " + std::to_string(header.path.size()) +
                                " characters does not fit an event."));
  }
  try {
    event.valueType = header.valueType;
    event.count = header.count;
    setEventPathUpper(event, header.path);
    binmsg::setEventVectorData(cursor, event);
  } catch (...) {
    event.valueType = toWord(NodeValueType::NoValue);
    event.count = 0;
    throw;
  }
}

bool BinmsgConnection::takeValueBehindScope(OXEvent& event) {
  // The poll cursor stands on the scope packet; it stays there.
  for (uint64_t at = pollCursor_.position() + 1; at < queue_.size(); ++at) {
    auto& message = queue_[at];
    if (!message.isAvailable() || message.type() != toWire(MessageType::nodeValue) || message.tag() != 0)
      continue;
    PayloadCursor cursor(message);
    const binmsg::NodeValueHeaderView header = readValueHeader(message, cursor);
    if (header.valueType == toWord(NodeValueType::ScopeWaveLevel4)) continue;
    takeValue(message, cursor, header, event);
    return true;
  }
  return false;
}

}  // namespace orvex
