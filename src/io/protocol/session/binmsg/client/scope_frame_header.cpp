#include "io/protocol/session/binmsg/client/scope_frame_header.hpp"

#include <cstring>
#include <ostream>

namespace orvex::binmsg {

namespace {

template <class T>
T read(const uint8_t* at) noexcept {
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

constexpr uint64_t kHighClockBase = 1800000000;
constexpr uint64_t kLowClockBase = 60000000;

}  // namespace

uint32_t scopeHeaderLength(uint32_t encoding) noexcept { return encoding >= 5 && encoding <= 7 ? 76 : 52; }

bool isValidScopeEncoding(uint32_t encoding) noexcept {
  return (encoding >= 1 && encoding <= 3) || (encoding >= 5 && encoding <= 7);
}

bool isWideScopeEncoding(uint32_t encoding) noexcept { return (encoding & ~4u) == 3; }

uint32_t extendedInputNumber(uint32_t field, uint32_t extension) noexcept {
  if ((extension & 0xF) == 0) return field;
  return (field & 7) | ((field & 8) << 1) | ((extension & 7) << 5);
}

ScopeFrameHeader decodeScopeFrameHeader(const uint8_t* frame, uint32_t encoding) noexcept {
  ScopeFrameHeader h;
  const auto w0 = read<uint32_t>(frame);
  const auto w1 = read<uint32_t>(frame + 4);
  const auto w2 = read<uint32_t>(frame + 8);
  h.sequence = w0 & 0xFFFFFF;
  h.rate = w0 >> 24;
  h.totalFrames = w1 & 0xFFFFFF;
  h.frameNumber = w2 & 0xFFFFFF;
  h.control = static_cast<uint16_t>((w1 >> 24) | ((w2 >> 24) << 8));
  h.channelCount = (h.control & 3) == 3 ? 2 : 1;
  h.segment = read<uint16_t>(frame + 12);
  h.missedTriggers = read<uint16_t>(frame + 14);
  h.length = read<uint32_t>(frame + 20);
  h.gain0 = read<float>(frame + 24);
  h.gain1 = read<float>(frame + 28);
  h.preTrigger = read<int32_t>(frame + 32);
  h.dataSizeInDWords = read<uint32_t>(frame + 36);
  h.triggerTS = static_cast<uint64_t>(read<uint32_t>(frame + 40)) << 32 | read<uint32_t>(frame + 16);
  h.lastTS = read<uint64_t>(frame + 44);
  if (encoding >= 5 && encoding <= 7) {
    h.offset0 = read<double>(frame + 52);
    h.offset1 = read<double>(frame + 60);
    h.totalSegments = read<uint16_t>(frame + 68);
    h.inputExtension = read<uint16_t>(frame + 70);
  }
  const uint64_t words = h.dataSizeInDWords;
  switch (encoding & ~4u) {
    case 1:
      h.dataSizeInSamples = static_cast<uint32_t>(words * 8 / 3);
      break;
    case 2:
      h.dataSizeInSamples = static_cast<uint32_t>(words * 2);
      break;
    case 3:
      h.dataSizeInSamples = static_cast<uint32_t>(words * 4 / 3);
      break;
    default:
      break;
  }
  h.valid = isValidScopeEncoding(encoding) && h.dataSizeInSamples != 0;
  h.samples = frame + scopeHeaderLength(encoding);
  return h;
}

std::ostream& operator<<(std::ostream& out, const ScopeFrameHeader& h) {
  return out << "[sequence=" << h.sequence << ", totalFrames=" << h.totalFrames
             << ", frameNumber=" << h.frameNumber << ", control=" << h.control
             << ", channelCount=" << h.channelCount << ", segment=" << h.segment
             << ", missedTriggers=" << h.missedTriggers << ", rate=" << h.rate << ", length=" << h.length
             << ", preTrigger=" << h.preTrigger << ", dataSizeInDWords=" << h.dataSizeInDWords
             << ", triggerTS=" << h.triggerTS << ", lastTS=" << h.lastTS << ", gain0=" << h.gain0
             << ", gain1=" << h.gain1 << ", dataSizeInSamples=" << h.dataSizeInSamples << "]";
}

std::optional<ScopePacketInfo> parseScopePacketInfo(const session_protocol::SessionRawSequence& packet) {
  const uint8_t* p = packet.data();
  const std::size_t size = packet.size();
  std::size_t at = 0;
  auto fits = [&](std::size_t n) { return n <= size - at; };
  if (size < 8) return std::nullopt;
  ScopePacketInfo info;
  info.frameCount = read<uint32_t>(p + 2);
  const uint16_t pathLength = read<uint16_t>(p + 6);
  at = 8;
  if (!fits(static_cast<std::size_t>(pathLength) + 2)) return std::nullopt;
  info.path.assign(reinterpret_cast<const char*>(p + at), pathLength);
  at += pathLength;
  const uint16_t word = read<uint16_t>(p + at);
  at += 2;
  if (word < 8) {
    if (!fits(10)) return std::nullopt;
    info.encoding = word;
    info.clockBase = read<double>(p + at);
    info.frameSize = read<uint16_t>(p + at + 8);
    at += 10;
  } else {
    info.frameSize = word;
    if ((static_cast<uint32_t>(word) + 12) % 64 == 0) {
      info.encoding = 1;
      info.clockBase = kHighClockBase;
    } else if (word % 4 == 0) {
      info.encoding = 2;
      info.clockBase = kLowClockBase;
    } else {
      info.encoding = 0;
    }
  }
  // Every frame the packet declares must have arrived, and there must be one.
  if (info.frameCount == 0 || info.frameSize == 0) return std::nullopt;
  if (static_cast<uint64_t>(info.frameCount) * info.frameSize > size - at) return std::nullopt;
  info.firstFrame = p + at;
  info.lastFrame = info.firstFrame + static_cast<std::size_t>(info.frameSize) * (info.frameCount - 1);
  return info;
}

}  // namespace orvex::binmsg
