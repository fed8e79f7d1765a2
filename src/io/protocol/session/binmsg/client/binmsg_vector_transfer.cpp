// Vector uploads of the binary-message connection: the vector goes out in
// chunks of 1 KiB under one tag, paced by the session's congestion, and the
// server acknowledges every chunk; the acknowledgements are collected at the
// end (and now and then during a long transfer).

#include "io/protocol/session/binmsg/client/binmsg_connection.hpp"
#include "io/protocol/session/binmsg/framing/message_types.hpp"
#include "utils/exceptions/exceptions.hpp"
#include "utils/vector/vector_element_type.hpp"

#include <cstring>
#include <thread>

namespace orvex {

using binmsg::MessageType;
using binmsg::PayloadWriter;
using binmsg::toWire;
using namespace std::chrono_literals;

namespace {
constexpr std::size_t kChunkBytes = 1024;
constexpr auto kAcknowledgementTimeout = 15s;
constexpr uint16_t kUnexpectedAnswer = 0x800E;
}  // namespace

void BinmsgConnection::setVector(const NodePath& path, const void* data, OXVectorElementType_enum elementType,
                                 std::size_t count, SetValueMode mode) {
  beginRequest();
  const uint32_t size = elementSize(elementType);
  if (size == 0) {
    OX_THROW(ApiLengthException("Unknown vector element type " + std::to_string(elementType) + "."));
  }
  const auto* bytes = static_cast<const uint8_t*>(data);
  if (elementType == OX_VECTOR_ELEMENT_ASCIIZ) {
    count = bytes == nullptr ? 0 : strnlen(reinterpret_cast<const char*>(bytes), count);
  }
  const std::size_t chunkElements = kChunkBytes / size;
  const auto cancel = cancel_.lock();
  const auto progress = progress_.lock();
  const uint16_t tag = nextTag();
  const double total = static_cast<double>(count);
  // The transfer's waits for acknowledgements are one request's.
  readClock();
  const auto started = requestStart(tag);

  std::size_t sent = 0;
  std::size_t chunks = 0;
  std::size_t acknowledged = 0;
  // Consumes the answers to this transfer that have arrived; an error answer
  // ends the transfer.
  auto collectAnswers = [&](bool throwOnError) {
    std::optional<uint16_t> code;
    waitCursor_.sync(queue_);
    if (pollWatchdog_.expiredAt(started)) dropPendingData(true);
    for (auto position = waitCursor_.position(); position < queue_.size(); ++position) {
      auto& message = queue_[position];
      if (!message.isAvailable() || message.tag() != tag) continue;
      message.markConsumed();
      if (message.type() == toWire(MessageType::vectorChunkAck)) {
        ++acknowledged;
        continue;
      }
      if (throwOnError) reportCommandError(message);
      ++acknowledged;
      if (!code) {
        code = message.type() == toWire(MessageType::error) ? binmsg::errorCode(message) : kUnexpectedAnswer;
      }
    }
    return code;
  };

  do {
    if (cancel && (*cancel)()) break;
    if (session_->isCongested()) {
      // Blocking in the flush waits exactly for the write in flight (within
      // the transfer limit) instead of polling it every millisecond.
      if (options_.waitOnSocket) {
        flushOut();
      } else {
        std::this_thread::sleep_for(1ms);
      }
    } else {
      const std::size_t elements = std::min(chunkElements, count - sent);
      appendPath(path.str());
      PayloadWriter(payload())
          .u64(count)
          .u64(sent)
          .u32(static_cast<uint32_t>(elements))
          .u8(static_cast<uint8_t>(elementType))
          .bytes(bytes + sent * size, elements * size);
      queue(MessageType::vectorChunk, tag);
      if (progress) (*progress)(total == 0 ? 0.0 : static_cast<double>(sent) / total);
      sent += elements;
      ++chunks;
    }
    if (writeCheck_.expiredPolling()) {
      writeCheck_.reset();
      receive();
      scanStrayErrors(0);
      collectAnswers(true);
    }
  } while (sent < count);

  if (progress) (*progress)(total == 0 ? 1.0 : static_cast<double>(sent) / total);
  if (mode == SetValueMode::Transactional && !kt2Server_) return;
  flushOut();
  readClock();

  Timeout answerLimit(timeTracker_, kAcknowledgementTimeout);
  answerLimit.restart();
  while (acknowledged < chunks) {
    if (cancel && (*cancel)()) return;
    receive();
    const std::size_t before = acknowledged;
    const std::optional<uint16_t> code = collectAnswers(false);
    if (code) OX_THROW(ApiServerException(*code));
    if (acknowledged != before) {
      answerLimit.restart();
      continue;
    }
    if (answerLimit.expired()) OX_THROW(ApiTimeoutException());
    waitForInput(options_.waitOnSocket ? 50ms : 1ms);
  }
}

}  // namespace orvex
