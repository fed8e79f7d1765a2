/*
 * Builds extra headers and elements byte by byte, passes them to the vector records as
 * single-block transfers, and checks the decoded fields and the conversions to words, complex
 * values, scaled samples and ticks. HeaderBytes lays out the header fields, and transfer wraps
 * them in a block header with a version number. That version decides which fields a record reads.
 * Tests that need no header fill the records from arrays or set the fields directly.
 */
#include "oxInterface/oxCore/signals/TrqVectorData.hpp"

#include "device/types/device_type.hpp"
#include "support/captured_log.hpp"
#include "support/thrown.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gtest/gtest.h>

#include <complex>
#include <cstring>
#include <limits>
#include <vector>

namespace orvex {
namespace {

// Little-endian header bytes, field by field.
struct HeaderBytes {
  std::vector<uint8_t> bytes;
  // Appends the value's bytes as they lie in memory, so the order is that of the host. Callers
  // name T explicitly because it sets the width of the field: a plain 4 would otherwise always
  // take the size of an int. Returning the object allows chaining.
  template <class T>
  HeaderBytes& put(T value) {
    const auto* p = reinterpret_cast<const uint8_t*>(&value);
    bytes.insert(bytes.end(), p, p + sizeof value);
    return *this;
  }
};

// Completes one transfer of uint32 elements behind `header` in `vector`.
template <class V>
void transfer(V& vector, uint32_t major, uint32_t minor, const std::vector<uint8_t>& header,
              const std::vector<uint32_t>& elements) {
  // The header length is sent as a number of 32-bit elements, so it must be a multiple of four
  // bytes.
  ASSERT_EQ(header.size() % 4, 0u);
  VectorBlockHeader block;
  block.timestamp = 42;
  // The total includes the header. The block carries just as many elements, so a single addBlock
  // completes the vector.
  block.totalElements = header.size() / 4 + elements.size();
  block.blockElements = static_cast<uint32_t>(block.totalElements);
  block.elementType = OX_VECTOR_ELEMENT_UINT32;
  // Header length in words in the low bits, the minor version from bit 16 and the major version
  // from bit 21. A 48-byte header of version 0.1 gives 12 | 1 << 16 = 0x1000C.
  block.extraHeaderInfo = static_cast<uint32_t>(header.size() / 4) | (minor << 16) | (major << 21);
  std::vector<uint8_t> bytes = header;
  const auto* p = reinterpret_cast<const uint8_t*>(elements.data());
  bytes.insert(bytes.end(), p, p + elements.size() * 4);
  ASSERT_TRUE(vector.addBlock(block, bytes.data(), bytes.size()));
}

// The minor 1 layout takes 48 bytes; minor 2 appends four more words, which makes 64.
std::vector<uint8_t> scopeHeader(bool withMinor2) {
  HeaderBytes h;
  h.put<uint64_t>(1000).put<uint32_t>(4).put<uint32_t>(1u << 16).put<double>(0.5).put<double>(0.0);
  h.put<uint64_t>(900).put<uint32_t>(7).put<uint32_t>(8);
  if (withMinor2) h.put<uint32_t>(3).put<uint32_t>(9).put<uint32_t>(10).put<uint32_t>(11);
  return h.bytes;
}

TEST(TrqVectors, ScopeHeaderByVersion) {
  {
    TrqScopeVectorData v;
    transfer(v, 0, 1, scopeHeader(false), {1, 2});
    EXPECT_TRUE(v.headerDecoded);
    EXPECT_EQ(v.firstTimestamp, 1000u);
    EXPECT_EQ(v.sampleIntervalTicks, 4u);
    EXPECT_EQ(v.dataFlags, 1u << 16);
    EXPECT_EQ(v.scaling, 0.5);
    EXPECT_EQ(v.triggerTimestamp, 900u);
    EXPECT_EQ(v.auxWord1, 8u);
    EXPECT_EQ(v.segmentCount, 1u) << "minor 1 leaves the later fields at their defaults";
    EXPECT_EQ(v.auxWord2, 1u);
    EXPECT_EQ(v.elementCount(), 2u);
  }
  {
    TrqScopeVectorData v;
    transfer(v, 0, 2, scopeHeader(true), {});
    EXPECT_EQ(v.segmentCount, 3u);
    EXPECT_EQ(v.auxWord4, 11u);
    // A header shorter than its version's layout: what is missing keeps its default.
    TrqScopeVectorData shortHeader;
    std::vector<uint8_t> bytes = scopeHeader(false);
    // 20 bytes end in the middle of the scaling value: 16 bytes of whole fields and half of the
    // double. The interval is read, while scaling keeps its default of 1.0 instead of being put
    // together from four bytes.
    bytes.resize(20);
    transfer(shortHeader, 0, 2, bytes, {});
    EXPECT_EQ(shortHeader.sampleIntervalTicks, 4u);
    EXPECT_EQ(shortHeader.scaling, 1.0);
    EXPECT_EQ(shortHeader.segmentCount, 1u);
    // Assignment decodes the shared header again and copies the fields.
    TrqScopeVectorData target;
    target = v;
    EXPECT_EQ(target.segmentCount, 3u);
    EXPECT_EQ(target.extraHeader(), v.extraHeader());
  }
  {
    // With minor version 0 no field is taken from the header, although all its bytes are there,
    // yet the record still counts as decoded.
    TrqScopeVectorData v;
    transfer(v, 0, 0, scopeHeader(true), {});
    EXPECT_TRUE(v.headerDecoded);
    EXPECT_EQ(v.firstTimestamp, 0u);
    EXPECT_EQ(v.scaling, 1.0);
  }
  {
    TrqScopeVectorData v;
    VectorBlockHeader block;
    block.totalElements = 1;
    block.blockElements = 1;
    block.elementType = OX_VECTOR_ELEMENT_UINT32;
    // One header word with major version 1 and minor 0, which the error message shows as 1.0.0.
    block.extraHeaderInfo = 1 | (1u << 21);
    const uint32_t word = 0;
    EXPECT_THAT(
        testing::thrownBy<OXVersionException>(
            [&] { v.addBlock(block, reinterpret_cast<const uint8_t*>(&word), 4); }),
        testing::Threw<OXVersionException>(
            "The extra header version sent by the device (1.0.0) is not supported. Consider to upgrade the "
            "Kelvane API."));
  }
}

TEST(TrqVectors, DemodulatorAndLoggerHeaders) {
  HeaderBytes d;
  // The flag byte follows 8 bytes of timestamp and 4 of step, so it is byte 12. The two zero bytes
  // after 0xAB bring the next words to offset 16.
  d.put<uint64_t>(5000).put<uint32_t>(4).put<uint8_t>(3).put<uint8_t>(0xAB).put<uint16_t>(0);
  d.put<uint32_t>(1).put<uint32_t>(2).put<uint32_t>(3).put<uint32_t>(4).put<double>(2.0).put<double>(-1.0);
  d.put<uint16_t>(6).put<uint16_t>(7);
  TrqDemodulatorVectorData demod;
  // Eight 32-bit elements are 32 bytes, and a sample of two 64-bit components takes 16, hence two
  // samples.
  transfer(demod, 0, 2, d.bytes, {1, 0, 0, 0, 2, 0, 0, 0});
  EXPECT_EQ(demod.firstTimestamp, 5000u);
  EXPECT_EQ(demod.timestampDelta, 4u);
  EXPECT_TRUE(demod.demodFlag) << "bit 0 of byte 12";
  EXPECT_EQ(demod.demodByte, 0xAB);
  EXPECT_EQ(demod.demodWords[3], 4u);
  EXPECT_EQ(demod.scaling, 2.0);
  EXPECT_EQ(demod.demodShort1, 7u);
  EXPECT_EQ(demod.samples().count, 2u);

  HeaderBytes l;
  l.put<uint64_t>(77).put<uint32_t>(1).put<uint32_t>(2).put<double>(0.25).put<double>(4.0);
  TrqResultLoggerVectorData logger;
  // Reading the default first shows that the 0.25 below comes from the header.
  EXPECT_EQ(logger.loggerValue0, 1.0);
  transfer(logger, 0, 1, l.bytes, {});
  EXPECT_EQ(logger.loggerTimestamp, 77u);
  EXPECT_EQ(logger.loggerValue0, 0.25);
  EXPECT_EQ(logger.loggerValue1, 4.0);
}

// The result is a list of signed 32-bit words. Narrow types are widened without a sign, 64-bit
// values keep their low word, and floats are cut toward zero, so -2.9 becomes -2.
TEST(TrqVectors, ToWordsByElementType) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(toWords(CoreVectorData(std::vector<uint8_t>{0xFF})), (std::vector<int32_t>{255}));
  EXPECT_EQ(toWords(CoreVectorData(std::vector<uint16_t>{0xFFFF})), (std::vector<int32_t>{65535}));
  EXPECT_EQ(toWords(CoreVectorData(std::vector<uint32_t>{0xFFFFFFFF})), (std::vector<int32_t>{-1}));
  EXPECT_EQ(toWords(CoreVectorData(std::vector<uint64_t>{0x100000005})), (std::vector<int32_t>{5}));
  EXPECT_EQ(toWords(CoreVectorData(std::vector<float>{-2.9f, 3.9f})), (std::vector<int32_t>{-2, 3}));
  // Unusable doubles: NaN is 0, values beyond 64 bits saturate before the low word is kept.
  EXPECT_EQ(toWords(CoreVectorData(std::vector<double>{nan, 1e300, -1e300, 4294967301.0})),
            (std::vector<int32_t>{0, -1, 0, 5}));
  CoreVectorData text;
  assignFromArray(text, "\x80", 1, OX_VECTOR_ELEMENT_ASCIIZ);
  EXPECT_TRUE(toWords(text) == std::vector<int32_t>{128}) << "text arrives as uint8 through the array path";
  EXPECT_TRUE(toWords(CoreVectorData(std::vector<std::complex<double>>{{1, 2}})).empty());
  EXPECT_TRUE(toWords(CoreVectorData()).empty());
}

TEST(TrqVectors, WaveformToComplex) {
  TrqWaveformVectorData w;
  // Five words make two complex values; the fifth has no partner and is dropped.
  assignFromArray(w, std::vector<uint32_t>{131071, 0, 0, 131071, 5}.data(), 5, OX_VECTOR_ELEMENT_UINT32);
  w.convertToComplex();
  EXPECT_EQ(w.elementType(), uint32_t{OX_VECTOR_ELEMENT_COMPLEX_DOUBLE});
  ASSERT_EQ(w.elementCount(), 2u);
  std::complex<double> values[2];
  std::memcpy(values, w.data()->data(), sizeof values);
  EXPECT_DOUBLE_EQ(values[0].real(), 1.0);
  EXPECT_DOUBLE_EQ(values[1].imag(), 1.0);
  EXPECT_EQ(values[0].imag(), 0.0);

  TrqWaveformVectorData complexAlready;
  assignFromArray(complexAlready, std::vector<std::complex<double>>{{1, 1}}.data(), 1, 8);
  // Samples that are already complex are not carried over: the type stays 8, but the record ends
  // up without elements.
  complexAlready.convertToComplex();
  EXPECT_EQ(complexAlready.elementType(), 8u);
  EXPECT_EQ(complexAlready.elementCount(), 0u);
}

TEST(TrqVectors, ScopeScalingByFlagsReferenceAndDevice) {
  struct Case {
    bool complexSamples;
    double reference;
    const char* device;
    uint32_t expectedType;
    std::vector<double> expectedValues;  // real, imag interleaved for complex
  };
  // The words 2, -4, 6, 8 scaled by 0.5 give 1, -2, 3, 4. Samples flagged complex stay complex
  // unless the reference is 0 and the device is a TRQLI; then only the real parts, 1 and 3, remain
  // as plain doubles.
  const Case cases[] = {
      {false, 0.0, "TRQLI", 5, {1.0, -2.0, 3.0, 4.0}},
      {true, 0.0, "TRQQA4", 8, {1.0, -2.0, 3.0, 4.0}},
      {true, 1.0, "TRQLI", 8, {1.0, -2.0, 3.0, 4.0}},
      {true, 0.0, "TRQLI", 5, {1.0, 3.0}},
  };
  for (const Case& c : cases) {
    TrqScopeVectorData v;
    HeaderBytes h;
    h.put<uint64_t>(0).put<uint32_t>(0).put<uint32_t>(c.complexSamples ? 1u << 16 : 0).put<double>(0.5);
    h.put<double>(c.reference).put<uint64_t>(0).put<uint32_t>(0).put<uint32_t>(0);
    // Signed samples travel as uint32 elements, so -4 has to come back as -2 after scaling and not
    // as a huge positive number.
    transfer(v, 0, 1, h.bytes, {2, static_cast<uint32_t>(-4), 6, 8});
    bool asked = false;
    v.applyScaling([&] {
      asked = true;
      return DeviceType(c.device, "").isTrqLi();
    });
    // The device type is asked for only when the answer decides the outcome.
    EXPECT_EQ(asked, c.complexSamples && c.reference == 0.0) << c.device;
    EXPECT_EQ(v.elementType(), c.expectedType) << c.device;
    // Counting in units of 8 bytes fits both results, since a complex value is stored as two
    // doubles.
    std::vector<double> values(v.data()->size() / 8);
    std::memcpy(values.data(), v.data()->data(), v.data()->size());
    EXPECT_EQ(values, c.expectedValues) << c.device << " " << c.reference;
  }
}

TEST(TrqVectors, DemodulatorStepInTicks) {
  TrqDemodulatorVectorData v;
  v.timestampDelta = 4;
  // The factor is 1 / (0.25e-9 x 62.5e6) = 64, and 4 x 64 = 256.
  v.convertTimestampDelta(0.25e-9, 62.5e6);
  EXPECT_EQ(v.timestampDelta, 256u);
  EXPECT_TRUE(v.deltaConverted);
}

TEST(TrqVectors, UnusableDeltaFactorLeavesTheDelta) {
  testing::CapturedLog logs;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A time base of 0 makes the factor infinite and NaN makes it NaN, so the step stays 4 and is
  // not marked converted. In the last row the factor is 1e40, finite but beyond 64 bits, so it is
  // still applied.
  const struct {
    double timeBase, rate;
    uint64_t expected;
    bool converted;
  } cases[] = {
      {0.0, 62.5e6, 4, false},
      {nan, 62.5e6, 4, false},
      {-0.25e-9, 62.5e6, 0, true},       // a negative factor saturates at 0
      {1e-20, 1e-20, UINT64_MAX, true},  // factor and product saturate
  };
  for (const auto& c : cases) {
    TrqDemodulatorVectorData v;
    v.timestampDelta = 4;
    // Without clearing, a message logged for an earlier case could satisfy the check of a later
    // one.
    logs.clear();
    v.convertTimestampDelta(c.timeBase, c.rate);
    EXPECT_EQ(v.deltaConverted, c.converted) << c.timeBase;
    if (!c.converted) {
      EXPECT_EQ(v.timestampDelta, 4u);
      EXPECT_TRUE(logs.contains("Demodulator timestamp step left unconverted")) << c.timeBase;
    } else {
      EXPECT_EQ(v.timestampDelta, c.expected) << c.timeBase;
    }
  }
}

}  // namespace
}  // namespace orvex
