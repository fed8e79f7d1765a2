#include "io/protocol/session/binmsg/client/scope_frame_assembler.hpp"

#include "api/common/event_record.hpp"
#include "api/common/node_value_type.hpp"
#include "logging/logging.hpp"
#include "logging/throttled_log.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>

namespace orvex::binmsg {

using logging::Severity;
using session_protocol::SessionRawSequence;
using namespace std::chrono_literals;

namespace {

constexpr uint32_t kNoFrame = 0xFFFFFFFF;
constexpr uint32_t kFrameCounterWrap = 0x1000000;
constexpr auto kContinuationTimeout = std::chrono::nanoseconds(10000000000);

// Byte capacity of the sample area after the record header, per layout.
constexpr uint32_t kCapacityV1 = 4194280;
constexpr uint32_t kCapacityV2 = 4194216;
constexpr uint32_t kCapacityV3 = 4193928;
constexpr std::size_t kHeaderV1 = 24;
constexpr std::size_t kHeaderV2 = 88;
constexpr std::size_t kHeaderV3 = 376;

template <class T>
void put(uint8_t* at, T value) noexcept {
  std::memcpy(at, &value, sizeof value);
}

// Shifts by a field of the frame header, which may hold up to 255.
uint64_t shiftLeft(uint64_t value, uint32_t bits) noexcept { return bits >= 64 ? 0 : value << bits; }
uint64_t shiftRight(uint64_t value, uint32_t bits) noexcept { return bits >= 64 ? 0 : value >> bits; }

bool channel1Enabled(uint16_t control) noexcept { return (control & 3) != 2; }
bool channel2Enabled(uint16_t control) noexcept { return (control & 3) >= 2; }

}  // namespace

ScopeFrameAssembler::ScopeFrameAssembler(session_protocol::ReceiveQueue& queue,
                                         std::shared_ptr<TimeTracker> tracker, std::string path,
                                         uint32_t apiLevel)
    : queue_(queue),
      tracker_(std::move(tracker)),
      keyPath_(std::move(path)),
      apiLevel_(apiLevel),
      continuation_(tracker_, kContinuationTimeout) {
  continuation_.disable();
}

std::size_t ScopeFrameAssembler::recordHeaderSize() const noexcept {
  if (apiLevel_ == 1) return kHeaderV1;
  if (apiLevel_ == 4) return kHeaderV2;
  return kHeaderV3;
}

uint32_t ScopeFrameAssembler::capacityFor(uint32_t encoding) const noexcept {
  const uint32_t bytes = apiLevel_ == 1 ? kCapacityV1 : apiLevel_ == 4 ? kCapacityV2 : kCapacityV3;
  return isWideScopeEncoding(encoding) ? bytes / 4 : bytes / 2;
}

bool ScopeFrameAssembler::processMessage(OXEvent& event, session_protocol::SequenceCursor& pollCursor) {
  SessionRawSequence& packet = queue_[pollCursor.position() - 1];
  packet.markHeld();
  const auto info = parseScopePacketInfo(packet);
  if (!info) {
    OX_LOG(Severity::warning) << "Scope packet shorter than the frames it declares, or without frames. "
                              << "It will be ignored.";
    packet.markConsumed();
    return false;
  }
  const uint32_t n = info->frameCount;
  const uint32_t headerLength = scopeHeaderLength(info->encoding);
  const char* rejection = nullptr;
  if (info->frameSize < headerLength) {
    rejection = "Too short scope frame. ";
  } else if (info->frameSize == headerLength) {
    rejection = "Detected empty scope frame. ";
  } else if (info->encoding == 0) {
    rejection = "Illegal length of scope frame. ";
  }
  if (rejection != nullptr) {
    OX_LOG(Severity::warning) << rejection << n << " frames will be ignored.";
    packet.markConsumed();
    return false;
  }
  const ScopeFrameHeader first = decodeScopeFrameHeader(info->firstFrame, info->encoding);
  // A packet that alone exceeds an event could never be decoded, and would
  // be offered to every later poll again.
  if (static_cast<uint64_t>(first.dataSizeInSamples) * n > capacityFor(info->encoding)) {
    OX_LOG(Severity::warning) << "Packet is not fitting to the block. " << n << " frames will be ignored.";
    packet.markConsumed();
    return false;
  }
  const uint32_t lastNumber = decodeScopeFrameHeader(info->lastFrame, info->encoding).frameNumber;
  const uint32_t stateOnEntry = state_;
  const uint32_t fillOnEntry = fill_;
  for (;;) {
    switch (runState(*info, first, lastNumber)) {
      case Step::next:
        continue;
      case Step::reject:
        packet.markConsumed();
        return false;
      case Step::pending:
        continuation_ = Timeout(tracker_->shared_from_this(), kContinuationTimeout);
        continuation_.restart();
        blockEnd_ = pollCursor;
        return false;
      case Step::finishedStepBack:
        // A packet handed back with nothing gained would come back to the
        // same state and the same fill at the next visit, and the one after:
        // every later poll would retake it until its deadline.
        if (state_ == stateOnEntry && fill_ == fillOnEntry) {
          OX_LOG(Severity::warning) << "Detected invalid scope frame. " << n << " frames will be ignored.";
          packet.markConsumed();
          return false;
        }
        pollCursor.stepBack();
        [[fallthrough]];
      case Step::finished:
        blockEnd_ = pollCursor;
        continuation_.disable();
        return emitBlock(event);
    }
  }
}

ScopeFrameAssembler::Step ScopeFrameAssembler::runState(const ScopePacketInfo& info,
                                                        const ScopeFrameHeader& first, uint32_t lastNumber) {
  const uint32_t n = info.frameCount;
  switch (state_) {
    case 0:
      if (!startShot(first, info)) {
        OX_LOG(Severity::warning) << "Detected invalid scope frame. " << n << " frames will be ignored.";
        return Step::reject;
      }
      shotPath_ = info.path;
      complete_ = true;
      blockNumber_ = fill_ = expected_ = 0;
      skip_ = skipAtStart_;
      state_ = padding_ != 0 ? 1 : 2;
      return Step::next;
    case 1:
      if (padding_ > capacity_) {
        fill_ = capacity_;
        complete_ = false;
        padding_ -= capacity_;
        return Step::finishedStepBack;
      }
      fill_ = static_cast<uint32_t>(padding_);
      padding_ = 0;
      complete_ = false;
      state_ = 2;
      return Step::next;
    case 2: {
      if (continuous()) {
        lastFrame_ = first.frameNumber - 1;
        state_ = 3;
        return Step::next;
      }
      const uint32_t missing = first.frameNumber - lastFrame_ - 1;
      if (missing == 0) {
        state_ = 3;
        return Step::next;
      }
      // A shot never misses more frames than it has: a counter beyond them,
      // or one that went back, would have the polls fill zeros for up to
      // 2^32 frames.
      if (beyondShot(first)) return Step::reject;
      if (missing > shot_.totalFrames) {
        if (continuityOk_) {
          logging::ThrottledLog(Severity::warning, 5)
              << "Detected scope frame counter continuity violation. Frames will be ignored.";
        }
        continuityOk_ = false;
        return Step::reject;
      }
      // Once the shot's requested samples are all taken, zeros for frames
      // still missing would only be trimmed away again, block after block,
      // with no event: a corrupted frame size could keep one poll busy for
      // millions of rounds.
      if (delivered_ + fill_ / shot_.channelCount >= shot_.length) {
        lastFrame_ = first.frameNumber - 1;
        state_ = 3;
        return Step::next;
      }
      const uint64_t frameSamples = shot_.dataSizeInSamples;
      uint64_t zeros = static_cast<uint64_t>(missing) * frameSamples;
      const uint64_t fromSkip = std::min<uint64_t>(skip_, zeros);
      skip_ -= static_cast<uint32_t>(fromSkip);
      zeros -= fromSkip;
      const uint64_t partial = zeros % frameSamples;
      fill_ = static_cast<uint32_t>(std::min<uint64_t>(fill_ + partial, capacity_));
      const uint64_t room = capacity_ - fill_;
      const uint64_t whole = std::min(zeros - partial, room) / frameSamples * frameSamples;
      fill_ += static_cast<uint32_t>(whole);
      if (partial != 0 || whole != 0) complete_ = false;
      const uint64_t remaining = (zeros - partial - whole) / frameSamples;
      if (remaining >= first.frameNumber) {
        std::ostringstream text;
        text << "remainingMissingFrames " << remaining << " exceeds packet first frame number "
             << first.frameNumber << ", forcing to 0. Diagnostic info: filling " << missing
             << " missing frames, filled " << fill_ << " samples in block " << blockNumber_ << ", of max "
             << capacity_ << ", last decoded frame " << lastFrame_ << ", first shot frame " << shot_
             << ", first packet frame " << first;
        OX_LOG(Severity::error) << text.str();
        lastFrame_ = first.frameNumber - 1;
        state_ = 3;
        return Step::next;
      }
      lastFrame_ = first.frameNumber - 1 - static_cast<uint32_t>(remaining);
      if (remaining == 0) {
        state_ = 3;
        return Step::next;
      }
      return Step::finishedStepBack;
    }
    case 3: {
      if (first.sequence != shot_.sequence) {
        state_ = 4;
        return Step::finishedStepBack;
      }
      if (info.encoding != encoding_) {
        OX_LOG(Severity::warning) << "Encoding type do not match between frames in one scope shot. " << n
                                  << " frames will be ignored.";
        return Step::reject;
      }
      const uint64_t frameSamples = shot_.dataSizeInSamples;
      // A packet whose frame numbers (24 bits) span more samples than a
      // block holds never fits one: handed back, it would be taken again by
      // every poll and stall the stream.
      const uint64_t spanned = ((lastNumber - first.frameNumber) & 0xFFFFFFu) + 1;
      if (spanned * frameSamples > capacity_) {
        OX_LOG(Severity::warning) << "Scope packet frame numbers " << first.frameNumber << " to "
                                  << lastNumber << " do not fit its " << n
                                  << " frames. They will be ignored.";
        return Step::reject;
      }
      if (!continuous()) {
        // A packet past the shot's frames would end the shot early.
        if (beyondShot(first)) return Step::reject;
        const uint64_t wanted =
            shot_.length > delivered_ ? (shot_.length - delivered_) * shot_.channelCount : 0;
        // Frame numbers are 24 bits wide: a distance taken in 32 bits across
        // their wrap asks for millions of frames that no block holds.
        const uint64_t frames = (lastNumber - lastFrame_) & 0xFFFFFFu;
        const uint64_t added = std::min<uint64_t>(frames * frameSamples, wanted);
        if (fill_ + added > capacity_) {
          state_ = 2;
          return Step::finishedStepBack;
        }
        expected_ = static_cast<uint32_t>(added);
        if (static_cast<uint64_t>(lastNumber) + 1 < shot_.totalFrames) return Step::pending;
        state_ = 4;
        return Step::finished;
      }
      const uint64_t distance = lastNumber >= lastFrame_
                                    ? lastNumber - lastFrame_
                                    : kFrameCounterWrap - (lastFrame_ & 0xFFFFFF) + lastNumber;
      const uint64_t added = distance * frameSamples;
      if (fill_ + added <= capacity_) {
        expected_ = static_cast<uint32_t>(added);
        return Step::pending;
      }
      // With no earlier packet in the block it holds this shot's leading
      // zeros only: they go out first and the packet opens the next block of
      // the same shot. Ending the shot here would start it again from this
      // packet, with the same zeros, for ever.
      if (expected_ == 0) return Step::finishedStepBack;
      state_ = 4;
      return Step::finishedStepBack;
    }
    case 4:
      if (delivered_ < shot_.length) {
        fill_ = static_cast<uint32_t>(
            std::min<uint64_t>(capacity_, (shot_.length - delivered_) * shot_.channelCount));
        skip_ = 0;
        complete_ = false;
        return Step::finishedStepBack;
      }
      state_ = 0;
      return Step::next;
    default:
      OX_LOG(Severity::error)
          << "Scope decoding is in unknown state. Attempt to recover, some scope data may be dropped.";
      state_ = 0;
      return Step::next;
  }
}

bool ScopeFrameAssembler::startShot(const ScopeFrameHeader& first, const ScopePacketInfo& info) {
  if (!first.valid) return false;
  const bool isNew = !shotValid_ || first.sequence != shot_.sequence;
  shot_ = first;
  shotValid_ = true;
  frameSize_ = info.frameSize;
  frameSampleBytes_ = static_cast<uint16_t>(info.frameSize - scopeHeaderLength(info.encoding));
  encoding_ = info.encoding;
  delivered_ = 0;
  if (isNew || first.totalFrames >= 2) lastFrame_ = kNoFrame;
  if (first.lastTS < first.triggerTS) {
    OX_LOG(Severity::warning)
        << "Trigger position is beyond the scope shot last sample! Considering frame as invalid.";
    return false;
  }
  // Time stamps may lie anywhere in 64 bits: every count below is unsigned
  // and checked, and a shot that would span 2^63 samples or more is refused
  // rather than wrapped.
  uint64_t afterTrigger = 0;
  if (first.totalFrames >= 2) {
    uint64_t rounded = 0;
    if (__builtin_add_overflow(first.lastTS - first.triggerTS, shiftLeft(1, first.rate) / 2, &rounded) ||
        __builtin_add_overflow(shiftRight(rounded, first.rate), 1, &afterTrigger) ||
        afterTrigger > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return false;
    }
  }
  const uint64_t returned =
      static_cast<uint64_t>(first.dataSizeInSamples) * first.totalFrames / first.channelCount;
  if (first.length > returned) {
    OX_LOG(Severity::warning) << "Requested scope shot length exceeds the number of actually returned "
                                 "samples!Scope shot will be padded with 0.";
  }
  // Compares afterTrigger + preTrigger with returned without a sign.
  const uint64_t preTrigger = static_cast<uint64_t>(std::abs(static_cast<int64_t>(first.preTrigger)));
  uint64_t wanted = afterTrigger;
  uint64_t available = returned;
  if (first.preTrigger >= 0) {
    if (__builtin_add_overflow(wanted, preTrigger, &wanted)) return false;
  } else {
    available += preTrigger;  // below 2^57
  }
  if (wanted <= available) {
    padding_ = 0;
    uint64_t skip = 0;
    if (__builtin_mul_overflow(available - wanted, first.channelCount, &skip)) return false;
    skipAtStart_ = static_cast<uint32_t>(std::min<uint64_t>(skip, std::numeric_limits<uint32_t>::max()));
  } else {
    uint64_t early = 0;
    if (__builtin_mul_overflow(wanted - available, first.channelCount, &early)) return false;
    OX_LOG(Severity::warning) << "(pre-)trigger position precedes the first returned sample by " << early
                              << " samples! LastTS=" << first.lastTS << ", trigTS=" << first.triggerTS
                              << ". Scope shot will be padded with 0.";
    padding_ = std::min<uint64_t>(static_cast<uint64_t>(first.channelCount) * first.length, early);
    skipAtStart_ = 0;
  }
  capacity_ = capacityFor(encoding_);
  // Continuous frames are shots of one packet each: leading zeros beyond one
  // block would precede every packet of the stream with blocks of nothing.
  if (first.totalFrames < 2 && padding_ > capacity_) return false;
  trimmed_ = 0;
  clockBase_ = info.clockBase;
  return true;
}

bool ScopeFrameAssembler::beyondShot(const ScopeFrameHeader& first) const {
  if (first.frameNumber <= shot_.totalFrames) return false;
  OX_LOG(Severity::warning) << "Detected scope frame counter overflow. Frame will be ignored.";
  return true;
}

bool ScopeFrameAssembler::checkFrame(const ScopeFrameHeader& frame) const {
  if (!frame.valid) {
    OX_LOG(Severity::warning) << "Invalid frame will be ignored.";
    return false;
  }
  if (frame.sequence != shot_.sequence) {
    OX_LOG(Severity::warning) << "Detected scope frame from another scope shot (current " << shot_.sequence
                              << ", got " << frame.sequence << "). Frame will be ignored.";
    return false;
  }
  if (frame.totalFrames != shot_.totalFrames) {
    OX_LOG(Severity::warning)
        << "Detected scope frame with not matching total frames count. Frame will be ignored.";
    return false;
  }
  if (!continuous() && frame.lastTS != shot_.lastTS) {
    OX_LOG(Severity::warning)
        << "Detected scope frame within the shot with not matching timestamp. Frame will be ignored.";
    return false;
  }
  return true;
}

void ScopeFrameAssembler::store(uint8_t* area, uint32_t sample) noexcept {
  if (skip_ != 0) {
    --skip_;
    return;
  }
  // Frames may carry more sample bytes than their header announces; the
  // event never takes more than it can hold.
  if (fill_ >= capacity_) return;
  if (wide()) {
    if (apiLevel_ != 1) put<uint32_t>(area + static_cast<std::size_t>(fill_) * 4, sample);
  } else {
    put<uint16_t>(area + static_cast<std::size_t>(fill_) * 2, static_cast<uint16_t>(sample));
  }
  ++fill_;
}

void ScopeFrameAssembler::decodeFrames(const ScopePacketInfo& info, uint8_t* area) {
  const uint32_t n = info.frameCount;
  if (info.frameSize != frameSize_) {
    OX_LOG(Severity::warning) << "Non-matching frame size detected during scope block decoding. " << n
                              << " frames will be ignored.";
    return;
  }
  if (static_cast<uint64_t>(shot_.dataSizeInSamples) * n + fill_ > capacity_) {
    OX_LOG(Severity::warning) << "Packet is not fitting to the block. " << n << " frames will be ignored.";
    return;
  }
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t* frame = info.firstFrame + static_cast<std::size_t>(i) * frameSize_;
    const ScopeFrameHeader header = decodeScopeFrameHeader(frame, encoding_);
    if (!checkFrame(header)) continue;
    if (!continuous() && header.frameNumber > header.totalFrames) {
      OX_LOG(Severity::warning) << "Detected scope frame counter overflow. Frame will be ignored.";
      continue;
    }
    if (lastFrame_ == 0xFFFFFF) lastFrame_ = kNoFrame;
    if (header.frameNumber != lastFrame_ + 1) {
      if (continuityOk_) {
        logging::ThrottledLog(Severity::warning, 5)
            << "Detected scope frame counter continuity violation. Frames will be ignored.";
      }
      continuityOk_ = false;
      continue;
    }
    continuityOk_ = true;
    lastFrame_ = header.frameNumber;
    if (continuous()) lastFrameTS_ = header.lastTS;
    // Only the samples the header announces, and never past the frame.
    const std::size_t bytes =
        std::min<std::size_t>(frameSampleBytes_, static_cast<std::size_t>(header.dataSizeInDWords) * 4);
    const uint8_t* s = header.samples;
    switch (encoding_ & ~4u) {
      case 1:
        for (std::size_t k = 0; k + 3 <= bytes; k += 3) {
          store(area, static_cast<uint16_t>((s[k] | (s[k + 1] & 0x0F) << 8) << 4));
          store(area, static_cast<uint16_t>(((s[k + 1] >> 4) | s[k + 2] << 4) << 4));
        }
        break;
      case 2:
        for (std::size_t k = 0; k + 2 <= bytes; k += 2)
          store(area, static_cast<uint32_t>(s[k] | s[k + 1] << 8));
        break;
      default:
        for (std::size_t k = 0; k + 3 <= bytes; k += 3) {
          store(area, static_cast<uint32_t>(s[k + 2]) << 24 | static_cast<uint32_t>(s[k + 1]) << 16 |
                          static_cast<uint32_t>(s[k]) << 8);
        }
        break;
    }
  }
}

bool ScopeFrameAssembler::emitBlock(OXEvent& event) {
  event.value = event.data;
  uint8_t* area = event.data + recordHeaderSize();
  fill_ = std::min(fill_, capacity_);
  // The slots filled so far are zeros; the decoded samples follow them.
  const uint32_t zeros = fill_;

  decodeFrom_.sync(queue_);
  blockEnd_.sync(queue_);
  while (decodeFrom_.position() < blockEnd_.position() && decodeFrom_.hasMore(queue_.size())) {
    SessionRawSequence& packet = queue_[decodeFrom_.position()];
    decodeFrom_.advance();
    if (packet.isConsumed() || !packet.isHeld()) continue;
    const auto info = parseScopePacketInfo(packet);
    if (!info || info->path != keyPath_) continue;
    packet.markConsumed();
    decodeFrames(*info, area);
  }

  delivered_ += fill_ / shot_.channelCount;
  if (!continuous() && delivered_ > shot_.length) {
    // Once the shot is delivered this takes the whole block.
    trimmed_ = (delivered_ - shot_.length) * shot_.channelCount;
    fill_ -= static_cast<uint32_t>(std::min<uint64_t>(trimmed_, fill_));
  }
  if (fill_ == 0) return false;
  // Level 1 takes a shot's first block only. A later block is discarded
  // before its slots are cleared: a long (or corrupted) shot would otherwise
  // cost a whole event's clearing for every block it throws away.
  if (apiLevel_ == 1 && blockNumber_ != 0) {
    OX_LOG(Severity::warning) << "API v1 doesn't support block transfer, not fitting scope data discarded.";
    complete_ = true;
    ++blockNumber_;
    fill_ = expected_ = 0;
    return false;
  }
  // The level-1 record holds 16-bit samples only: 24-bit samples are counted
  // there but not stored, so all their slots are zero.
  const bool unstored = wide() && apiLevel_ == 1;
  const std::size_t slot = wide() && !unstored ? 4 : 2;
  std::memset(area, 0, static_cast<std::size_t>(unstored ? fill_ : std::min(zeros, fill_)) * slot);

  setEventPathUpper(event, shotPath_);
  if (apiLevel_ == 1) {
    fillScopeEventV1(event);
  } else {
    fillScopeEventV2(event, apiLevel_ != 4);
  }
  complete_ = true;
  ++blockNumber_;
  fill_ = expected_ = 0;
  return true;
}

bool ScopeFrameAssembler::flushOnTimeout(OXEvent& event) {
  if (!continuation_.isDisabled() && continuation_.expired()) {
    OX_LOG(Severity::error)
        << "Scope continuation was not received within timeout (10s), returning pending samples.";
    return emitPending(event);
  }
  if (!continuous() || expected_ == 0) return false;
  return emitPending(event);
}

bool ScopeFrameAssembler::emitPending(OXEvent& event) {
  continuation_.disable();
  const bool filled = emitBlock(event);
  state_ = 0;
  return filled;
}

uint64_t ScopeFrameAssembler::blockTimestamp() const noexcept {
  if (continuous()) return lastFrameTS_;
  const uint64_t afterBlock =
      (trimmed_ + static_cast<uint64_t>(shot_.dataSizeInSamples) * (shot_.totalFrames - 1 - lastFrame_)) /
      shot_.channelCount;
  return shot_.lastTS - shiftLeft(afterBlock - 1, shot_.rate);
}

void ScopeFrameAssembler::fillScopeEventV1(OXEvent& event) {
  if (!continuous() && static_cast<uint64_t>(lastFrame_) + 1 < shot_.totalFrames &&
      delivered_ < shot_.length) {
    complete_ = false;
  }
  uint8_t* record = event.data;
  const uint16_t control = shot_.control;
  const uint32_t extension = shot_.inputExtension;
  put<double>(record, std::ldexp(1.0, static_cast<int>(shot_.rate)) / clockBase_);
  put<uint32_t>(record + 8, (control & 3) == 2 ? 1 : 0);
  put<uint32_t>(record + 12, extendedInputNumber((control >> 12) & 0xF, (extension >> 8) & 0xF));
  put<uint32_t>(record + 16, complete_ ? (extension >> 12) & 1 : 65535);
  uint32_t count = fill_;
  if (shot_.channelCount == 2) {
    auto* samples = record + kHeaderV1;
    count = fill_ / 2;
    for (uint32_t i = 0; i < count; ++i) std::memmove(samples + 2 * i, samples + 4 * i, 2);
  }
  put<uint32_t>(record + 20, count);
  event.valueType = toWord(NodeValueType::ScopeWaveLevel1);
  event.count = 1;
}

void ScopeFrameAssembler::fillScopeEventV2(OXEvent& event, bool withV3Fields) {
  uint8_t* record = event.data;
  const uint16_t control = shot_.control;
  const uint32_t extension = shot_.inputExtension;
  const bool ch1 = channel1Enabled(control);
  const bool ch2 = channel2Enabled(control);
  const double scale = wide() ? 2147483648.0 : 32768.0;

  put<uint64_t>(record, blockTimestamp());
  put<uint64_t>(record + 8, shot_.triggerTS);
  put<double>(record + 16, std::ldexp(1.0, static_cast<int>(shot_.rate)) / clockBase_);
  const uint8_t enable[4] = {static_cast<uint8_t>(ch1), static_cast<uint8_t>(ch2), 0, 0};
  std::memcpy(record + 24, enable, 4);
  const uint8_t inputs[4] = {
      static_cast<uint8_t>(ch1 ? extendedInputNumber((control >> 4) & 0xF, extension & 0xF) : 0),
      static_cast<uint8_t>(ch2 ? extendedInputNumber((control >> 8) & 0xF, (extension >> 4) & 0xF) : 0), 0,
      0};
  std::memcpy(record + 28, inputs, 4);
  record[32] = static_cast<uint8_t>((control >> 2) & 3);
  record[33] = static_cast<uint8_t>(extendedInputNumber((control >> 12) & 0xF, (extension >> 8) & 0xF));
  const uint8_t bandwidth[4] = {static_cast<uint8_t>(ch1 ? (extension >> 12) & 1 : 0),
                                static_cast<uint8_t>(ch2 ? (extension >> 13) & 1 : 0), 0, 0};
  std::memcpy(record + 36, bandwidth, 4);
  std::memset(record + 40, 0, 4);
  const float scaling[4] = {ch1 ? static_cast<float>(shot_.gain0 / scale) : 0.0f,
                            ch2 ? static_cast<float>(shot_.gain1 / scale) : 0.0f, 0.0f, 0.0f};
  std::memcpy(record + 44, scaling, sizeof scaling);
  put<uint32_t>(record + 60, shot_.sequence);
  put<uint32_t>(record + 64, shot_.segment);
  put<uint32_t>(record + 68, blockNumber_);
  put<uint64_t>(record + 72, shot_.length);
  // A shot ends with the block that completes its requested samples: once
  // its frames are all decoded, a shot shorter than requested still has
  // blocks of zeros to come.
  const bool endsShot = continuous() || delivered_ >= shot_.length;
  uint8_t mode = 0;
  if (continuous()) {
    mode = 3;
  } else if (blockNumber_ > 0 || !endsShot) {
    mode = 1;
  }
  record[80] = mode;
  record[81] = static_cast<uint8_t>(endsShot ? 1 : 0);
  record[82] = complete_ ? 0 : 1;
  record[83] = wide() ? 5 : 4;
  put<uint32_t>(record + 84, shot_.channelCount == 2 ? fill_ / 2 : fill_);
  if (withV3Fields) {
    const double offsets[4] = {ch1 ? shot_.offset0 : 0.0, ch2 ? shot_.offset1 : 0.0, 0.0, 0.0};
    std::memcpy(record + 88, offsets, sizeof offsets);
    put<uint32_t>(record + 120, shot_.totalSegments);
  }
  event.valueType = toWord(withV3Fields ? NodeValueType::ScopeWaveLevel5 : NodeValueType::ScopeWaveLevel4);
  event.count = 1;
}

}  // namespace orvex::binmsg
