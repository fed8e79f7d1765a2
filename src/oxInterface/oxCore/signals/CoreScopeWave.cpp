/*
 * Decodes the value area of a scope event into a wave and offers helpers that locate and measure
 * its samples. The constructor picks a reader by value type; each reader fills the header fields
 * from fixed byte offsets, limits the sample count to what an event can hold, and hands the
 * samples to take(), which copies them or points a view at them. Header copying is kept apart from
 * the samples, so a wave can take over another's description and reuse its own storage. The
 * channel helpers depend on the enable flags and counts that the readers have set.
 */
#include "oxInterface/oxCore/signals/CoreScopeWave.hpp"

#include "logging/logging.hpp"
#include "oxAPI.h"
#include "utils/exceptions/exceptions.hpp"
#include "utils/mem/unaligned.hpp"
#include "utils/numeric/numeric.hpp"

#include <cstring>
#include <string>

namespace orvex {
namespace {

using logging::Severity;

// Distance in bytes from the start of the value to its first sample, per layout. The fields read
// for v2 end at 84 + 4 = 88; v3 goes on with four offsets and a segment count up to byte 124, and
// the bytes from there to 376 are skipped.
constexpr std::size_t kV1SamplesOffset = 24;
constexpr std::size_t kV2SamplesOffset = 88;
constexpr std::size_t kV3SamplesOffset = 376;
// Samples of a single-channel event that fit behind its header.
constexpr uint32_t kV1SampleLimit = (OX_EVENT_DATA_SIZE - kV1SamplesOffset) / sizeof(int16_t);

// Fills just one of the two targets: an owning wave gets a copy and its view stays as it was, a
// viewing wave gets only the pointer. The view carries no length, so its readers depend on the
// counts in the header.
template <class T>
void take(const uint8_t* from, std::size_t count, bool owns, AlignedSamples<T>& samples, const T*& view) {
  if (owns) {
    samples.resize(count);
    // An empty vector may return a null data(), which memcpy must not be given even for zero
    // bytes.
    if (count != 0) std::memcpy(samples.data(), from, count * sizeof(T));
  } else {
    view = reinterpret_cast<const T*>(from);
  }
}

}  // namespace

CoreScopeWave::CoreScopeWave(uint32_t valueType, const uint8_t* value, bool ownsSamples, double timeBase)
    : timeBase(timeBase) {
  switch (valueType) {
    case kValueTypeV1:
      readV1(value, ownsSamples);
      break;
    case kValueTypeV2:
      readV2V3(value, ownsSamples, false);
      break;
    case kValueTypeV3:
      readV2V3(value, ownsSamples, true);
      break;
    default:
      OX_THROW(OXTypeMismatchException("Value type " + std::to_string(valueType) + " holds no scope wave"));
  }
}

// Reads header fields only, so the first 24 bytes (v1) or 88 bytes (v2, v3) must be readable. A v2
// value with two enabled channels, 1000 samples and format 0 gives 88 + 2 * 1000 * 2 = 4088. The
// sum is made in 64 bits, because a 32-bit product of a huge declared count could wrap to a small
// size.
uint64_t CoreScopeWave::eventValueBytes(uint32_t valueType, const uint8_t* value) {
  if (valueType == kValueTypeV1) return kV1SamplesOffset + uint64_t{loadUnaligned<uint32_t>(value + 20)} * 2;
  if (valueType != kValueTypeV2 && valueType != kValueTypeV3) return 0;
  const uint32_t samples = loadUnaligned<uint32_t>(value + 84);
  uint64_t channels = 0;
  for (std::size_t c = 0; c < 4; ++c) channels += value[24 + c] != 0 ? 1 : 0;
  // The same rule as in readV2V3(): samples without any enable flag count as one channel. The two
  // must stay in step, or the declared size and the samples read would differ.
  if (channels == 0 && samples != 0) channels = 1;
  const uint8_t format = value[83] & 3;
  const uint64_t bytesPerSample = format == 1 || format == 2 ? 4 : 2;
  return (valueType == kValueTypeV3 ? kV3SamplesOffset : kV2SamplesOffset) +
         channels * samples * bytesPerSample;
}

// A v1 value describes one channel of Int16 samples. Fields that the layout lacks, such as the
// timestamps and the scaling, keep their member defaults.
void CoreScopeWave::readV1(const uint8_t* value, bool ownsSamples) {
  dt = loadUnaligned<double>(value);
  channelInput[0] = static_cast<uint8_t>(loadUnaligned<uint32_t>(value + 8));
  triggerInput = static_cast<uint8_t>(loadUnaligned<uint32_t>(value + 12));
  const uint32_t bandwidth = loadUnaligned<uint32_t>(value + 16);
  channelBWLimit[0] = static_cast<uint8_t>(bandwidth);
  // The test uses all 32 bits, while channelBWLimit keeps just the low byte: 0xFFFF is stored as
  // 0xFF and sets flags to 1.
  flags = bandwidth == 0xFFFF ? 1 : 0;
  enabledChannelCount = 1;
  channelEnable[0] = 1;
  channelOffset[0] = 0.0;
  blockMarker = 1;
  // Overrides the constructor's initializer, so a v1 wave has time base 0 whatever the caller
  // passed.
  timeBase = 0;
  uint32_t n = loadUnaligned<uint32_t>(value + 20);
  if (n > kV1SampleLimit) {
    OX_LOG(Severity::error) << "Bad sample count " << n
                            << " in scope event (v1), truncating to the max event size.";
    n = kV1SampleLimit;
  }
  take(value + kV1SamplesOffset, n, ownsSamples, samplesInt16, viewInt16);
  totalSamples = n;
  sampleCount = n;
}

void CoreScopeWave::readV2V3(const uint8_t* value, bool ownsSamples, bool v3) {
  timestamp = loadUnaligned<uint64_t>(value);
  triggerTimestamp = loadUnaligned<uint64_t>(value + 8);
  dt = loadUnaligned<double>(value + 16);
  std::memcpy(channelEnable.data(), value + 24, 4);
  std::memcpy(channelInput.data(), value + 28, 4);
  triggerEnable = value[32];
  triggerInput = value[33];
  std::memcpy(channelBWLimit.data(), value + 36, 4);
  std::memcpy(channelMath.data(), value + 40, 4);
  for (std::size_t c = 0; c < 4; ++c) channelScaling[c] = loadUnaligned<float>(value + 44 + 4 * c);
  sequenceNumber = loadUnaligned<uint32_t>(value + 60);
  segmentNumber = loadUnaligned<uint32_t>(value + 64);
  blockNumber = loadUnaligned<uint32_t>(value + 68);
  totalSamples = loadUnaligned<uint64_t>(value + 72);
  dataTransferMode = value[80];
  blockMarker = value[81];
  flags = value[82];
  sampleFormat = value[83];
  sampleCount = loadUnaligned<uint32_t>(value + 84);
  if (v3) {
    for (std::size_t c = 0; c < 4; ++c) channelOffset[c] = loadUnaligned<double>(value + 88 + 8 * c);
    totalSegments = loadUnaligned<uint32_t>(value + 120);
  } else {
    channelOffset.fill(0.0);
    totalSegments = 0;
  }
  // Needs dt, timeBase and sampleCount, so it must follow their reads. With 4 ticks per sample,
  // 1000 samples and timestamp 10000 the start is 6000; a NaN dt gives 0 ticks and the start
  // equals timestamp.
  startTimestamp = timestamp - static_cast<uint64_t>(ticksPerSample()) * sampleCount;

  enabledChannelCount = 0;
  for (uint8_t enable : channelEnable) enabledChannelCount += enable != 0 ? 1 : 0;
  if (enabledChannelCount == 0 && sampleCount != 0) enabledChannelCount = 1;

  std::size_t bytesPerSample = 2;
  if (sampleFormatCode() == 1 || sampleFormatCode() == 2) bytesPerSample = 4;
  if (sampleFormatCode() == 3) {
    OX_LOG(Severity::error) << "Unknown sample format " << static_cast<unsigned>(sampleFormat)
                            << ", assuming Int16 = 0.";
  }
  // The samples start behind the layout's header, so only the rest of the
  // event can hold them.
  const std::size_t samplesOffset = v3 ? kV3SamplesOffset : kV2SamplesOffset;
  const uint64_t limit = (OX_EVENT_DATA_SIZE - samplesOffset) / bytesPerSample;
  // Widened before multiplying: 4 channels of 0x40000000 samples would wrap to 0 in 32 bits and
  // pass the limit check below.
  uint64_t m = uint64_t{enabledChannelCount} * sampleCount;
  if (m > limit) {
    OX_LOG(Severity::warning) << "Bad sample count " << m
                              << " in scope event, truncating to the max event size.";
    m = limit;
  }
  const uint8_t* samples = value + samplesOffset;
  const auto count = static_cast<std::size_t>(m);
  // The code is the low two bits only, so the channel order bit does not matter here: sampleFormat
  // 6 gives code 2 and is read as float.
  switch (sampleFormatCode()) {
    case 0:
      take(samples, count, ownsSamples, samplesInt16, viewInt16);
      break;
    case 1:
      take(samples, count, ownsSamples, samplesInt32, viewInt32);
      break;
    case 2:
      take(samples, count, ownsSamples, samplesFloat, viewFloat);
      break;
    default:
      OX_LOG(Severity::error) << "Unknown sampleFormat " << static_cast<unsigned>(sampleFormat)
                              << ", data was not processed.";
      break;
  }
}

// Copies field by field rather than assigning the whole wave, so that samples and views stay
// untouched. A new header field must be added here too, or copied headers would lack it.
void CoreScopeWave::copyHeaderFrom(const CoreScopeWave& other) {
  timestamp = other.timestamp;
  startTimestamp = other.startTimestamp;
  triggerTimestamp = other.triggerTimestamp;
  dt = other.dt;
  enabledChannelCount = other.enabledChannelCount;
  channelEnable = other.channelEnable;
  channelInput = other.channelInput;
  triggerEnable = other.triggerEnable;
  triggerInput = other.triggerInput;
  channelBWLimit = other.channelBWLimit;
  channelMath = other.channelMath;
  channelScaling = other.channelScaling;
  channelOffset = other.channelOffset;
  sequenceNumber = other.sequenceNumber;
  segmentNumber = other.segmentNumber;
  totalSegments = other.totalSegments;
  blockNumber = other.blockNumber;
  totalSamples = other.totalSamples;
  dataTransferMode = other.dataTransferMode;
  blockMarker = other.blockMarker;
  flags = other.flags;
  sampleFormat = other.sampleFormat;
  sampleCount = other.sampleCount;
  referenceValue = other.referenceValue;
  timeBase = other.timeBase;
}

CoreScopeWave CoreScopeWave::copyHeader(const CoreScopeWave& other) {
  CoreScopeWave wave;
  wave.copyHeaderFrom(other);
  return wave;
}

void CoreScopeWave::assignHeader(const CoreScopeWave& other) {
  copyHeaderFrom(other);
  // clear() keeps the capacity, so refilling with no more samples than before needs no allocation.
  // The views are reset because they would still point into the event of the earlier record.
  samplesInt16.clear();
  samplesInt32.clear();
  samplesFloat.clear();
  viewInt16 = nullptr;
  viewInt32 = nullptr;
  viewFloat = nullptr;
}

int64_t CoreScopeWave::ticksPerSample() const noexcept { return truncateToInt64(dt / timeBase); }

// Counts the enabled channels before `channel`, which is the position of its block among the
// stored ones. With enables {1, 0, 1, 1} channel 2 gives 1 and channel 3 gives 2. Whether
// `channel` itself is enabled is not considered.
uint32_t CoreScopeWave::enabledChannelIndex(uint32_t channel) const noexcept {
  uint32_t index = 0;
  for (uint32_t c = 0; c < channel && c < channelEnable.size(); ++c) index += channelEnable[c] != 0 ? 1 : 0;
  return index;
}

// Valid for a wave that owns float samples stored channel after channel. With channels 0 and 2
// enabled and 1000 samples per channel, channel 2 starts at element 1000.
float* CoreScopeWave::channelFloatData(uint32_t channel) noexcept {
  return samplesFloat.data() + enabledChannelIndex(channel) * samplesPerChannel();
}

// Counts capacity, so storage kept by assignHeader() is included; viewed samples belong to the
// event and are not.
std::size_t CoreScopeWave::memorySize() const noexcept {
  return sizeof(CoreScopeWave) + samplesInt16.capacity() * sizeof(int16_t) +
         samplesInt32.capacity() * sizeof(int32_t) + samplesFloat.capacity() * sizeof(float);
}

}  // namespace orvex
