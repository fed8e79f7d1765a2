#include "io/session/tcp_ip_session_raw.hpp"

#include "io/protocol/session/binmsg/framing/state_engine.hpp"
#include "logging/logging.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/system/system_error.hpp>

#include <optional>
#include <sstream>

namespace orvex {

using logging::Severity;
using Clock = std::chrono::steady_clock;

namespace {
// A hello line is a few dozen bytes; anything this long is not one.
constexpr std::size_t kMaxLineLength = 65536;
}  // namespace

TcpIpSessionRaw::TcpIpSessionRaw(const TcpTimeouts& timeouts)
    : current_(std::make_unique<GatherBufferSessionRaw>()),
      inFlight_(std::make_unique<GatherBufferSessionRaw>()),
      handle_(std::make_shared<HandleTcpIp>(timeouts)) {}

TcpIpSessionRaw::~TcpIpSessionRaw() {
  // What was flushed is on its way: let it arrive (within the transfer
  // limit) rather than cut it off by closing, so a last asynchronous write
  // before a disconnect is not lost.
  try {
    if (inFlight_->transfer().hasHandle()) inFlight_->waitAsync();
  } catch (...) {
  }
  handle_->close();
  try {
    while (handle_->pollOne() != 0) {
    }
  } catch (...) {
  }
  current_.reset();
  inFlight_.reset();
  handle_.reset();
  buffers_.clear();
}

void TcpIpSessionRaw::connect(const boost::asio::ip::tcp::endpoint& endpoint) {
  handle_->connect(endpoint, handle_->timeouts().connect);
  current_->transfer().setHandle(handle_);
  inFlight_->transfer().setHandle(handle_);
}

void TcpIpSessionRaw::handBack(uint16_t id) {
  buffers_[id]->clear();
  states_[id] = kFree;
}

void TcpIpSessionRaw::addReadBuffer() {
  buffers_.push_back(std::make_shared<ReadBufferTcpIp>(handle_, kReadBufferSize));
  states_.push_back(kNew);
}

void TcpIpSessionRaw::startReceive(std::size_t id) {
  buffers_[id]->readAsync(kReadBufferSize);
  pending_.push_back(id);
  states_[id] = kPending;
}

void TcpIpSessionRaw::startReceives() {
  for (std::size_t id = 0; id < buffers_.size() && pending_.size() < kOutstandingReceives; ++id) {
    if (isFree(states_[id])) startReceive(id);
  }
  while (pending_.size() < kOutstandingReceives) {
    addReadBuffer();
    startReceive(buffers_.size() - 1);
  }
}

void TcpIpSessionRaw::processCompleted(session_protocol::StateEngine& engine,
                                       session_protocol::ReceiveQueue& queue) {
  for (const uint64_t id : pending_) {
    handle_->pollOne();
    if (!buffers_[id]->isFinished()) break;
  }
  while (!pending_.empty() && buffers_[pending_.front()]->isFinished()) {
    const uint64_t id = pending_.front();
    try {
      buffers_[id]->waitAsync();
    } catch (...) {
      // A peer that answers and closes at once ends the stream right behind
      // its last message: deliver what came before the failure first. The
      // failed receive stays first in line, so the next cycle raises it.
      if (ready_.empty()) throw;
      break;
    }
    states_[id] = kReceived;
    pending_.pop_front();
    ready_.push_back(id);
  }
  if (buffers_.size() >= kShrinkFrom && isFree(states_.back())) {
    buffers_.pop_back();
    states_.pop_back();
  }
  if (traceBuffers) traceBufferStates();
  engine.setBufferCounts(pending_.size(), ready_.size());
  while (!ready_.empty()) {
    const uint64_t id = ready_.front();
    auto& buffer = *buffers_[id];
    engine.process(buffer, queue, static_cast<uint16_t>(id));
    if (buffer.count() != 0) {
      states_[id] = kParsed;
    } else {
      buffer.clear();
      states_[id] = kFree;
    }
    ready_.pop_front();
  }
}

void TcpIpSessionRaw::traceBufferStates() const {
  std::string marks;
  for (std::size_t i = 0; i < states_.size() && i < 50; ++i) {
    switch (states_[i]) {
      case kNew: marks += 'i'; break;
      case kFree: marks += '.'; break;
      case kPending: marks += 'p'; break;
      case kReceived: marks += 's'; break;
      case kParsed: marks += 'c'; break;
      default: break;
    }
  }
  OX_LOG(Severity::debug) << "Buffers ready for processing: " << ready_.size()
                          << ", pending: " << pending_.size() << ", pool size: " << buffers_.size()
                          << ", " << marks;
}

std::string TcpIpSessionRaw::readLine() {
  auto& socket = handle_->socket();
  const auto limit = handle_->timeouts().line;
  const auto deadline = Clock::now() + limit;
  std::string line;
  char byte = 0;
  for (;;) {
    std::optional<boost::system::error_code> result;
    socket.async_receive(boost::asio::buffer(&byte, 1),
                         [&result](const boost::system::error_code& ec, std::size_t) { result = ec; });
    while (!result) {
      const auto now = Clock::now();
      if (now >= deadline) break;
      handle_->runOneFor(deadline - now);
    }
    if (!result) {
      // The receive refers to `byte` and `result`: end it before they go.
      boost::system::error_code ignored;
      socket.cancel(ignored);
      while (!result) handle_->runOne();
      OX_THROW(OXTimeoutException("No complete line received within " + std::to_string(limit.count()) +
                                  " ms."));
    }
    if (*result) throw boost::system::system_error(*result);
    if (byte == '\n') return line;
    if (line.size() >= kMaxLineLength) {
      OX_THROW(OXIOException("No line feed within " + std::to_string(kMaxLineLength) +
                             " received bytes."));
    }
    line.push_back(byte);
  }
}

void TcpIpSessionRaw::queueMessage(uint16_t type, uint16_t tag, std::vector<uint8_t>& payload) {
  if (current_->isFull()) flush();
  current_->appendMessage(session_protocol::FrameHeader::make(type, tag, payload.size()), payload);
}

void TcpIpSessionRaw::queueRaw(const uint8_t* data, std::size_t size) {
  if (current_->isFull()) flush();
  current_->appendRaw(data, size);
}

void TcpIpSessionRaw::flush() {
  if (current_->count() == 0) return;
  inFlight_->waitAsync();
  inFlight_->clear();
  std::swap(current_, inFlight_);
  inFlight_->startWrite();
}

bool TcpIpSessionRaw::isCongested() {
  handle_->pollOne();
  if (!current_->isFull()) return false;
  if (inFlight_->transfer().isFinished()) return false;
  return inFlight_->transfer().isPending();
}

}  // namespace orvex
