#include "io/session/tcp_ip_session_raw.hpp"

#include "io/interface/ethernet/transfer_wait.hpp"
#include "io/protocol/session/binmsg/framing/state_engine.hpp"
#include "logging/logging.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <optional>
#include <sstream>
#include <utility>

namespace orvex {

using logging::Severity;
using Clock = std::chrono::steady_clock;

namespace {
// A hello line is a few dozen bytes; anything this long is not one.
constexpr std::size_t kMaxLineLength = 65536;
}  // namespace

TcpIpSessionRaw::TcpIpSessionRaw(const TcpTimeouts& timeouts, std::size_t maxMessageLength)
    : current_(std::make_unique<GatherBufferSessionRaw>()),
      inFlight_(std::make_unique<GatherBufferSessionRaw>()),
      bufferCapacity_(kReadBufferSize + std::max(maxMessageLength, kReadBufferSize)),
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
  // The messages of a buffer are consumed, but the incomplete one at its
  // end still waits there for its rest.
  if (partial_ == id) return;
  buffers_[id]->clear();
  states_[id] = kFree;
}

std::size_t TcpIpSessionRaw::freeBuffer() {
  for (std::size_t id = 0; id < buffers_.size(); ++id) {
    if (isFree(states_[id])) return id;
  }
  buffers_.push_back(std::make_shared<ReadBufferTcpIp>(handle_, kReadBufferSize, bufferCapacity_));
  states_.push_back(kNew);
  return buffers_.size() - 1;
}

void TcpIpSessionRaw::parse(std::size_t id, session_protocol::StateEngine& engine,
                            session_protocol::ReceiveQueue& queue, bool hold) {
  auto& buffer = *buffers_[id];
  engine.process(buffer, queue, static_cast<uint16_t>(id), hold);
  if (engine.wanted() != 0) {
    partial_ = id;
    states_[id] = kParsed;
  } else {
    partial_.reset();
    states_[id] = buffer.count() != 0 ? kParsed : kFree;
  }
}

void TcpIpSessionRaw::readAvailable(session_protocol::StateEngine& engine,
                                    session_protocol::ReceiveQueue& queue) {
  if (deferredFailure_) std::rethrow_exception(std::exchange(deferredFailure_, nullptr));
  lastRead_ = LastRead::nothing;
  std::size_t cycleBytes = 0;
  for (std::size_t reads = 0; reads < kReadsPerCycle; ++reads) {
    std::size_t id = 0;
    std::size_t size = kReadBufferSize;
    if (partial_) {
      id = *partial_;
      auto& buffer = *buffers_[id];
      const std::size_t room = buffer.capacity() - buffer.count();
      if (room < engine.wanted()) {
        // Cannot happen while messages start within a full read of the
        // buffer's front; should it, the engine copies as it always could.
        parse(id, engine, queue, false);
        continue;
      }
      // At least the rest of the message, and up to a full read's worth.
      const std::size_t fill = buffer.count() < kReadBufferSize ? kReadBufferSize - buffer.count() : 0;
      size = std::min(room, std::max(engine.wanted(), fill));
    } else {
      id = freeBuffer();
    }
    std::size_t got = 0;
    try {
      got = buffers_[id]->readNow(size);
    } catch (...) {
      if (reads == 0) throw;
      deferredFailure_ = std::current_exception();
      break;
    }
    if (got == 0) break;
    cycleBytes += got;
    lastRead_ = got < size ? LastRead::drained : LastRead::filled;
    parse(id, engine, queue, true);
    // A short read emptied the socket: another would only fail. A full one
    // is enough for the caller's next messages; only a message still waiting
    // for its rest is worth another read now. The rest stays in the socket,
    // where it costs no memory and slows the peer down.
    if (got < size || !partial_) break;
    // The read that follows decides whether the socket is empty now.
    lastRead_ = LastRead::drained;
  }
  if (buffers_.size() >= kShrinkFrom && isFree(states_.back())) {
    buffers_.pop_back();
    states_.pop_back();
  }
  engine.setBufferCounts(0, partial_ ? 1 : 0);
  if (pacer_.needsTime(cycleBytes)) pacer_.cycle(cycleBytes, Clock::now());
  if (traceBuffers) traceBufferStates();
}

void TcpIpSessionRaw::waitReadable(std::chrono::milliseconds limit) { waitFor(limit, 1); }

void TcpIpSessionRaw::checkPeerOpen() {
  if (!handle_->peerClosed()) {
#ifdef POLLRDHUP
    // The peer's FIN, seen however much of its data is still to be read.
    constexpr short kPeerClosed = POLLRDHUP;
#else
    constexpr short kPeerClosed = 0;
#endif
    const int fd = handle_->socket().native_handle();
    pollfd descriptor{};
    descriptor.fd = fd;
    descriptor.events = kPeerClosed;
    if (::poll(&descriptor, 1, 0) <= 0) return;
    if ((descriptor.revents & POLLERR) != 0) {
      int error = 0;
      socklen_t size = sizeof error;
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error != 0) {
        handleTransferError(boost::system::error_code(error, boost::system::system_category()), "Read");
      }
    }
    if ((descriptor.revents & (kPeerClosed | POLLHUP)) == 0) return;
    handle_->notePeerClosed();
  }
  handleTransferError(boost::asio::error::eof, "Read");
}

void TcpIpSessionRaw::waitForStream(std::chrono::milliseconds limit) {
  if (lastRead_ == LastRead::filled) {
    ++streamWaits_.skipped;
    // Only a write in flight may need the time the wait would have given.
    if (inFlight_->transfer().isPending() && !inFlight_->transfer().isFinished()) handle_->pollOne();
    return;
  }
  if (lastRead_ == LastRead::drained && pacer_.batching()) {
    ++streamWaits_.batch;
    pacer_.batchWaitStarts();
    waitFor(std::min(limit, StreamBatchPacer::kPause), static_cast<int>(StreamBatchPacer::kBatch));
    return;
  }
  ++streamWaits_.firstByte;
  waitFor(limit, 1);
}

void TcpIpSessionRaw::waitFor(std::chrono::milliseconds limit, int lowWater) {
  const int fd = handle_->socket().native_handle();
  if (lowWater != lowWater_) {
    // Should the option be refused, the wait ends at the first byte, which
    // costs wake-ups but nothing else.
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &lowWater, sizeof lowWater) == 0) lowWater_ = lowWater;
  }
  const bool writing = inFlight_->transfer().isPending() && !inFlight_->transfer().isFinished();
  pollfd descriptor{};
  descriptor.fd = fd;
  descriptor.events = static_cast<short>(POLLIN | (writing ? POLLOUT : 0));
  const int waitMs = static_cast<int>(std::max<std::chrono::milliseconds::rep>(limit.count(), 0));
  ::poll(&descriptor, 1, waitMs);
  // POLLOUT is asked for only while writing, so only then can the write's
  // completion have work to do.
  if (writing) handle_->pollOne();
}

void TcpIpSessionRaw::traceBufferStates() const {
  std::string marks;
  for (std::size_t i = 0; i < states_.size() && i < 50; ++i) {
    switch (states_[i]) {
      case kNew:
        marks += 'i';
        break;
      case kFree:
        marks += '.';
        break;
      case kParsed:
        marks += 'c';
        break;
      default:
        break;
    }
  }
  OX_LOG(Severity::debug) << "Buffer waiting for the rest of a message: "
                          << (partial_ ? std::to_string(*partial_) : std::string("none"))
                          << ", pool size: " << buffers_.size() << ", " << marks;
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
      OX_THROW(
          OXTimeoutException("No complete line received within " + std::to_string(limit.count()) + " ms."));
    }
    if (*result) throw boost::system::system_error(*result);
    if (byte == '\n') return line;
    if (line.size() >= kMaxLineLength) {
      OX_THROW(OXIOException("No line feed within " + std::to_string(kMaxLineLength) + " received bytes."));
    }
    line.push_back(byte);
  }
}

void TcpIpSessionRaw::queueMessage(uint16_t type, uint16_t tag, std::vector<uint8_t>& payload) {
  pacer_.wrote();
  if (current_->isFull()) flush();
  current_->appendMessage(session_protocol::FrameHeader::make(type, tag, payload.size()), payload);
}

void TcpIpSessionRaw::queueRaw(const uint8_t* data, std::size_t size) {
  pacer_.wrote();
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
