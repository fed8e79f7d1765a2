#include "io/protocol/session/binmsg/framing/state_engine.hpp"

#include "logging/logging.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <algorithm>

namespace orvex::session_protocol {

using logging::Severity;

namespace {
constexpr uint32_t kPathPrefix = 2;

std::string describe(const FrameHeader& h) {
  return " (message type " + std::to_string(h.type()) + ", tag " + std::to_string(h.tag()) +
         ", declared length " + std::to_string(h.length()) + ")";
}
}  // namespace

StateEngine::StateEngine(uint16_t firstTemporaryId, uint32_t maxMessageLength)
    : maxMessageLength_(std::max<uint32_t>(maxMessageLength, FrameHeader::kSize)),
      temporaryBuffers_(firstTemporaryId) {}

void StateEngine::process(ReceiveBuffer& buffer, ReceiveQueue& queue, uint16_t bufferId) {
  process(buffer, queue, bufferId, false);
}

void StateEngine::process(ReceiveBuffer& buffer, ReceiveQueue& queue, uint16_t bufferId, bool holdPartial) {
  if (state_ == kBroken) OX_THROW(OXIOInternalException(failure_));
  bufferId_ = bufferId;
  wanted_ = 0;
  const uint8_t* base = buffer.begin();
  const std::size_t end = buffer.count();
  std::size_t cursor = buffer.cursor();
  while (cursor < end) {
    const uint8_t* at = base + cursor;
    const std::size_t available = end - cursor;
    if (state_ == kHeader && available > FrameHeader::kSize) {
      // The common case in one step: a message without a path that lies
      // whole in the buffer (what stepHeader, checkHeader and stepPayload
      // would do with it).
      const FrameHeader header = FrameHeader::parse(at);
      const uint32_t length = header.length();
      if (length > FrameHeader::kSize && length <= available && length <= maxMessageLength_ &&
          !carriesPath(header)) {
        header_ = header;
        path_.clear();
        collected_ = length - FrameHeader::kSize;
        append(queue, static_cast<uint32_t>(collected_), at + FrameHeader::kSize, bufferId_);
        referenced_ = true;
        cursor += length;
        continue;
      }
    }
    if (holdPartial && state_ == kHeader) {
      // A length the header check refuses is refused now, not waited for.
      const std::size_t length =
          available < FrameHeader::kSize ? FrameHeader::kSize : FrameHeader::parse(at).length();
      if (length >= FrameHeader::kSize && length <= maxMessageLength_ && available < length) {
        wanted_ = length - available;
        break;
      }
    }
    switch (state_) {
      case kHeader:
        cursor += stepHeader(at, available, queue);
        break;
      case kPartialHeader:
        cursor += stepPartialHeader(at, available, queue);
        break;
      case kPathLow:
        pathRemaining_ = *at;
        state_ = kPathHigh;
        cursor += 1;
        break;
      case kPathHigh:
        cursor += stepPathHigh(at, queue);
        break;
      case kPath:
        cursor += stepPath(at, available, queue);
        break;
      case kPayload:
        cursor += stepPayload(at, available, queue);
        break;
      default:
        OX_THROW(OXIOInternalException("Illegal state of RD engine."));
    }
  }
  buffer.setCursor(cursor);
  if (referenced_ || wanted_ != 0) {
    referenced_ = false;
  } else {
    buffer.clear();
  }
}

std::size_t StateEngine::stepHeader(const uint8_t* at, std::size_t available, ReceiveQueue& queue) {
  collected_ = 0;
  if (available >= FrameHeader::kSize) {
    header_ = FrameHeader::parse(at);
    path_.clear();
    checkHeader(queue);
    return FrameHeader::kSize;
  }
  partialHeader_.assign(at, at + available);
  state_ = kPartialHeader;
  return available;
}

std::size_t StateEngine::stepPartialHeader(const uint8_t* at, std::size_t available, ReceiveQueue& queue) {
  const std::size_t n = std::min(FrameHeader::kSize - partialHeader_.size(), available);
  partialHeader_.insert(partialHeader_.end(), at, at + n);
  if (partialHeader_.size() == FrameHeader::kSize) {
    header_ = FrameHeader::parse(partialHeader_.data());
    path_.clear();
    checkHeader(queue);
  }
  return n;
}

void StateEngine::checkHeader(ReceiveQueue& queue) {
  const uint32_t length = header_.length();
  if (length < FrameHeader::kSize) {
    fail("Illegal message length: below the 12-byte header. Serious protocol error." + describe(header_));
  }
  if (length > maxMessageLength_) {
    fail("Illegal message length: above the limit of " + std::to_string(maxMessageLength_) +
         " bytes. Serious protocol error." + describe(header_));
  }
  if (length == FrameHeader::kSize) {
    appendEmpty(queue);
    state_ = kHeader;
  } else if (!carriesPath(header_)) {
    state_ = kPayload;
  } else if (length < FrameHeader::kSize + kPathPrefix) {
    fail("Illegal path length detected. Serious protocol error." + describe(header_));
  } else {
    state_ = kPathLow;
  }
}

std::size_t StateEngine::stepPathHigh(const uint8_t* at, ReceiveQueue& queue) {
  pathRemaining_ = static_cast<uint16_t>(pathRemaining_ | (*at << 8));
  const uint64_t needed = uint64_t{FrameHeader::kSize} + kPathPrefix + pathRemaining_;
  if (needed > header_.length()) {
    fail("Block length too short. Serious protocol error." + describe(header_) + ", path length " +
         std::to_string(pathRemaining_));
  }
  if (pathRemaining_ == 0) {
    if (needed == header_.length()) {
      appendEmpty(queue);
      state_ = kHeader;
    } else {
      state_ = kPayload;
    }
  } else {
    path_.reserve(pathRemaining_);
    state_ = kPath;
  }
  return 1;
}

std::size_t StateEngine::stepPath(const uint8_t* at, std::size_t available, ReceiveQueue& queue) {
  const std::size_t n = std::min<std::size_t>(pathRemaining_, available);
  path_.append(reinterpret_cast<const char*>(at), n);
  pathRemaining_ = static_cast<uint16_t>(pathRemaining_ - n);
  if (pathRemaining_ == 0) {
    if (header_.length() == FrameHeader::kSize + kPathPrefix + path_.size()) {
      appendEmpty(queue);
      state_ = kHeader;
    } else {
      state_ = kPayload;
    }
  }
  return n;
}

std::size_t StateEngine::stepPayload(const uint8_t* at, std::size_t available, ReceiveQueue& queue) {
  uint64_t total = header_.length() - FrameHeader::kSize;
  if (carriesPath(header_)) total -= path_.size() + kPathPrefix;
  std::size_t n = 0;
  if (collected_ > 0) {
    n = static_cast<std::size_t>(std::min<uint64_t>(available, total - collected_));
    assembly_.insert(assembly_.end(), at, at + n);
    if (collected_ + n == total) {
      const uint16_t id = temporaryBuffers_.swapIn(assembly_);
      append(queue, static_cast<uint32_t>(total), temporaryBuffers_.data(id), id);
    }
  } else if (total <= available) {
    n = static_cast<std::size_t>(total);
    append(queue, static_cast<uint32_t>(total), at, bufferId_);
    referenced_ = true;
  } else {
    // The length was checked against the limit, so reserving it is safe and
    // spares the reallocations of a large split payload. The storage a freed
    // temporary buffer handed back is reused: a stream of large messages
    // splits one at nearly every receive, and fresh storage for each cost an
    // allocation (and its page faults) per message.
    assembly_.clear();
    assembly_.reserve(static_cast<std::size_t>(total));
    assembly_.insert(assembly_.end(), at, at + available);
    n = available;
  }
  collected_ += n;
  state_ = collected_ == total ? kHeader : kPayload;
  return n;
}

void StateEngine::append(ReceiveQueue& queue, uint32_t size, const uint8_t* data, uint16_t bufferId) {
  queue.emplace_back(header_.type(), size, header_.tag(), size == 0 ? nullptr : data, path_, bufferId,
                     uint16_t{0}, nextSequence_++);
}

void StateEngine::appendEmpty(ReceiveQueue& queue) {
  append(queue, 0, nullptr, bufferId_);
  referenced_ = true;
}

void StateEngine::fail(const std::string& message) {
  OX_LOG(Severity::error) << message;
  failure_ = message;
  state_ = kBroken;
  OX_THROW(OXIOInternalException(message));
}

}  // namespace orvex::session_protocol
