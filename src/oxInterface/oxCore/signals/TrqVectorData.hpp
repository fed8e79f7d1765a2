#pragma once
// The vector types of the TRQ instruments: scope records, demodulator sample
// blocks, result-logger records and waveforms, streamed as vector transfers
// whose extra header carries the fields of the record.

#include "oxInterface/oxCore/signals/CoreVectorData.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace orvex {

// Throws OXVersionException naming the version.
[[noreturn]] void throwExtraHeaderVersionNotSupported(const ExtraHeaderVersion& version);

// The elements as 32-bit words: integers zero-extended or cut to their low
// 32 bits, text bytes sign-extended, floating-point values truncated toward
// zero (NaN gives 0, values beyond 64 bits saturate) before their low 32
// bits are kept. Complex and unknown element types give nothing.
std::vector<int32_t> toWords(const CoreVectorData& vector);

class TrqScopeVectorData : public CoreVectorData {
 public:
  static constexpr uint32_t kComplexSamples = 1u << 16;

  TrqScopeVectorData() = default;
  TrqScopeVectorData(const TrqScopeVectorData& other) = default;
  // The base shares the buffers and decodes the header again; the fields
  // of this type are then copied as they stand in the source.
  TrqScopeVectorData& operator=(const TrqScopeVectorData& other) = default;
  void decodeExtraHeader() override;

  // Replaces the integer samples by doubles or complex doubles scaled by
  // `scaling`. `isTrqLi` tells whether the record's device is a TRQ lock-in;
  // it is called only when the samples are complex with a zero reference
  // value, so that the device type is asked for only then.
  void applyScaling(const std::function<bool()>& isTrqLi);

  bool headerDecoded = false;
  uint64_t firstTimestamp = 0;
  uint32_t sampleIntervalTicks = 0;
  uint32_t dataFlags = 0;
  double scaling = 1.0;
  double referenceValue = 0;
  uint64_t triggerTimestamp = 0;
  uint32_t auxWord0 = 0;
  uint32_t auxWord1 = 0;
  uint32_t segmentCount = 1;
  uint32_t auxWord2 = 1;
  uint32_t auxWord3 = 0;
  uint32_t auxWord4 = 0;
};

class TrqDemodulatorVectorData : public CoreVectorData {
 public:
  static constexpr std::size_t kSampleBytes = 16;
  struct Samples {
    const uint8_t* data;  // pairs of signed 64-bit components
    std::size_t count;
  };

  TrqDemodulatorVectorData() = default;
  TrqDemodulatorVectorData(const TrqDemodulatorVectorData& other) = default;
  TrqDemodulatorVectorData& operator=(const TrqDemodulatorVectorData& other) = default;
  void decodeExtraHeader() override;

  Samples samples() const noexcept { return {data()->data(), data()->size() / kSampleBytes}; }
  // Turns `timestampDelta` from fastest demodulator periods into device
  // ticks with the time base and maximum demodulator rate of the record's
  // device; a factor that is not a finite number leaves the delta as it is
  // and is logged.
  void convertTimestampDelta(double timeBase, double maxDemodRate);

  bool headerDecoded = false;
  bool deltaConverted = false;
  uint64_t firstTimestamp = 0;
  uint64_t timestampDelta = 0;
  bool demodFlag = false;
  uint8_t demodByte = 0;
  std::array<uint32_t, 4> demodWords{};
  double scaling = 0;
  double demodValue1 = 0;
  uint16_t demodShort0 = 0;
  uint16_t demodShort1 = 0;
};

class TrqResultLoggerVectorData : public CoreVectorData {
 public:
  TrqResultLoggerVectorData() = default;
  TrqResultLoggerVectorData(const TrqResultLoggerVectorData& other) = default;
  TrqResultLoggerVectorData& operator=(const TrqResultLoggerVectorData& other) = default;
  void decodeExtraHeader() override;

  bool headerDecoded = false;
  uint64_t loggerTimestamp = 0;
  uint32_t loggerWord0 = 0;
  uint32_t loggerWord1 = 0;
  double loggerValue0 = 1.0;
  double loggerValue1 = 0;
};

class TrqWaveformVectorData : public CoreVectorData {
 public:
  // Pairs of words become complex values scaled to full scale 1; an odd
  // last word is dropped.
  void convertToComplex();
};

}  // namespace orvex
