#include "oxInterface/oxCore/signals/TrqVectorData.hpp"

#include "logging/logging.hpp"
#include "utils/exceptions/exceptions.hpp"
#include "utils/numeric/numeric.hpp"

#include <cmath>
#include <complex>
#include <cstring>
#include <limits>

namespace orvex {
namespace {

using logging::Severity;

constexpr double kWaveformFullScale = 1.0 / 131071.0;

// Reads little-endian fields of an extra header that may be shorter than its
// version's layout: a field whose bytes are missing keeps its value.
class HeaderReader {
 public:
  explicit HeaderReader(const VectorBytes& bytes) : bytes_(bytes) {}
  template <class T>
  void read(std::size_t offset, T& field) const {
    if (offset + sizeof(T) <= bytes_.size()) std::memcpy(&field, bytes_.data() + offset, sizeof(T));
  }

 private:
  const VectorBytes& bytes_;
};

// The minor version a header is read by; other majors are refused.
uint32_t checkedMinor(const CoreVectorData& vector) {
  if (vector.extraHeaderVersion().major != 0)
    throwExtraHeaderVersionNotSupported(vector.extraHeaderVersion());
  return vector.extraHeaderVersion().minor;
}

int32_t lowWord(uint64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(value)); }
int32_t truncatedWord(double value) { return lowWord(static_cast<uint64_t>(truncateToInt64(value))); }

// Calls f(T{}, convert) with the element type T of the vector and its
// conversion to a 32-bit word; complex and unknown types call nothing.
template <class F>
void withWordConversion(uint32_t elementType, F&& f) {
  switch (elementType) {
    case OX_VECTOR_ELEMENT_UINT8:
      f(uint8_t{}, [](uint8_t v) { return int32_t{v}; });
      break;
    case OX_VECTOR_ELEMENT_UINT16:
      f(uint16_t{}, [](uint16_t v) { return int32_t{v}; });
      break;
    case OX_VECTOR_ELEMENT_UINT32:
      f(uint32_t{}, [](uint32_t v) { return lowWord(v); });
      break;
    case OX_VECTOR_ELEMENT_UINT64:
      f(uint64_t{}, [](uint64_t v) { return lowWord(v); });
      break;
    case OX_VECTOR_ELEMENT_FLOAT:
      f(float{}, [](float v) { return truncatedWord(v); });
      break;
    case OX_VECTOR_ELEMENT_DOUBLE:
      f(double{}, [](double v) { return truncatedWord(v); });
      break;
    case OX_VECTOR_ELEMENT_ASCIIZ:
      f(int8_t{}, [](int8_t v) { return int32_t{v}; });
      break;
    default:
      break;
  }
}

template <class T>
T elementAt(const VectorBytes& bytes, std::size_t index) {
  T value;
  std::memcpy(&value, bytes.data() + index * sizeof(T), sizeof(T));
  return value;
}

std::vector<std::complex<double>> complexPairs(const std::vector<int32_t>& words, double scale) {
  std::vector<std::complex<double>> values(words.size() / 2);
  for (std::size_t k = 0; k < values.size(); ++k) {
    values[k] = {words[2 * k] * scale, words[2 * k + 1] * scale};
  }
  return values;
}

}  // namespace

void throwExtraHeaderVersionNotSupported(const ExtraHeaderVersion& version) {
  OX_THROW(OXVersionException("The extra header version sent by the device (" + toString(version) +
                              ") is not supported. Consider to upgrade the Kelvane API."));
}

std::vector<int32_t> toWords(const CoreVectorData& vector) {
  std::vector<int32_t> words;
  const VectorBytes& bytes = *vector.data();
  withWordConversion(vector.elementType(), [&](auto type, auto convert) {
    using T = decltype(type);
    words.resize(bytes.size() / sizeof(T));
    for (std::size_t i = 0; i < words.size(); ++i) words[i] = convert(elementAt<T>(bytes, i));
  });
  return words;
}

void TrqScopeVectorData::decodeExtraHeader() {
  const uint32_t minor = checkedMinor(*this);
  const HeaderReader header(*extraHeader());
  // Fields that the header does not carry hold their defaults.
  const TrqScopeVectorData defaults;
  firstTimestamp = defaults.firstTimestamp;
  sampleIntervalTicks = defaults.sampleIntervalTicks;
  dataFlags = defaults.dataFlags;
  scaling = defaults.scaling;
  referenceValue = defaults.referenceValue;
  triggerTimestamp = defaults.triggerTimestamp;
  auxWord0 = defaults.auxWord0;
  auxWord1 = defaults.auxWord1;
  segmentCount = defaults.segmentCount;
  auxWord2 = defaults.auxWord2;
  auxWord3 = defaults.auxWord3;
  auxWord4 = defaults.auxWord4;
  if (minor >= 1) {
    header.read(0, firstTimestamp);
    header.read(8, sampleIntervalTicks);
    header.read(12, dataFlags);
    header.read(16, scaling);
    header.read(24, referenceValue);
    header.read(32, triggerTimestamp);
    header.read(40, auxWord0);
    header.read(44, auxWord1);
  }
  if (minor >= 2) {
    header.read(48, segmentCount);
    header.read(52, auxWord2);
    header.read(56, auxWord3);
    header.read(60, auxWord4);
  }
  headerDecoded = true;
}

void TrqScopeVectorData::applyScaling(const std::function<bool()>& isTrqLi) {
  const std::vector<int32_t> words = toWords(*this);
  const double s = scaling;
  if ((dataFlags & kComplexSamples) == 0) {
    std::vector<double> values(words.size());
    for (std::size_t i = 0; i < words.size(); ++i) values[i] = words[i] * s;
    assignDouble(values);
  } else if (!nearlyEqual(referenceValue, 0.0) || !isTrqLi()) {
    assignComplexDouble(complexPairs(words, s));
  } else {
    std::vector<double> values(words.size() / 2);
    for (std::size_t k = 0; k < values.size(); ++k) values[k] = words[2 * k] * s;
    assignDouble(values);
  }
}

void TrqDemodulatorVectorData::decodeExtraHeader() {
  const uint32_t minor = checkedMinor(*this);
  const HeaderReader header(*extraHeader());
  // Fields that the header does not carry hold their defaults.
  firstTimestamp = 0;
  timestampDelta = 0;
  demodFlag = false;
  demodByte = 0;
  demodWords = {};
  scaling = 0;
  demodValue1 = 0;
  demodShort0 = 0;
  demodShort1 = 0;
  if (minor >= 1) {
    header.read(0, firstTimestamp);
    uint32_t delta = 0;
    header.read(8, delta);
    timestampDelta = delta;
    uint8_t flagByte = 0;
    header.read(12, flagByte);
    demodFlag = (flagByte & 1) != 0;
    header.read(13, demodByte);
    for (std::size_t i = 0; i < demodWords.size(); ++i) header.read(16 + 4 * i, demodWords[i]);
    header.read(32, scaling);
    header.read(40, demodValue1);
  }
  if (minor >= 2) {
    header.read(48, demodShort0);
    header.read(50, demodShort1);
  }
  headerDecoded = true;
}

void TrqDemodulatorVectorData::convertTimestampDelta(double timeBase, double maxDemodRate) {
  const double factor = 1.0 / (maxDemodRate * timeBase);
  if (!std::isfinite(factor)) {
    OX_LOG(Severity::error) << "Demodulator timestamp step left unconverted: time base " << timeBase
                            << " and maximum rate " << maxDemodRate << " give no tick factor.";
    return;
  }
  const uint64_t ticks = truncateToUint64(factor);
  timestampDelta = ticks != 0 && timestampDelta > std::numeric_limits<uint64_t>::max() / ticks
                       ? std::numeric_limits<uint64_t>::max()
                       : timestampDelta * ticks;
  deltaConverted = true;
}

void TrqResultLoggerVectorData::decodeExtraHeader() {
  const uint32_t minor = checkedMinor(*this);
  const HeaderReader header(*extraHeader());
  // Fields that the header does not carry hold their defaults.
  loggerTimestamp = 0;
  loggerWord0 = 0;
  loggerWord1 = 0;
  loggerValue0 = 1.0;
  loggerValue1 = 0;
  if (minor >= 1) {
    header.read(0, loggerTimestamp);
    header.read(8, loggerWord0);
    header.read(12, loggerWord1);
    header.read(16, loggerValue0);
    header.read(24, loggerValue1);
  }
  headerDecoded = true;
}

void TrqWaveformVectorData::convertToComplex() {
  // Straight from the elements into the new buffer: the waveform's bytes are
  // written once more, and nothing in between.
  VectorBytes converted;
  const VectorBytes& bytes = *data();
  withWordConversion(elementType(), [&](auto type, auto convert) {
    using T = decltype(type);
    const std::size_t pairs = bytes.size() / sizeof(T) / 2;
    converted.resize(pairs * 2 * sizeof(double));
    uint8_t* out = converted.data();
    for (std::size_t k = 0; k < pairs; ++k, out += 2 * sizeof(double)) {
      const double parts[2] = {convert(elementAt<T>(bytes, 2 * k)) * kWaveformFullScale,
                               convert(elementAt<T>(bytes, 2 * k + 1)) * kWaveformFullScale};
      std::memcpy(out, parts, sizeof parts);
    }
  });
  setContents(OX_VECTOR_ELEMENT_COMPLEX_DOUBLE, std::move(converted));
}

}  // namespace orvex
