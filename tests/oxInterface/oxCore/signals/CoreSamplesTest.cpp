/*
 * Checks that the sample records decode from raw event bytes into the expected fields, and that a
 * numeric signal index maps to the right value. The static assertions pin sizes and offsets,
 * because the tests copy reference bytes straight over some of these records. The helpers fetch a
 * reference element by name and wrap it in an event; the tests then read it through fromEvent,
 * copyFrom or a byte array reader and compare field by field. A separate test fills a chunk
 * header, converts it to its flat record and compares that record byte for byte with a stored one.
 */
#include "oxInterface/oxCore/signals/CoreSamples.hpp"

#include "../GoldenFiles.hpp"
#include "../NodeTestEvents.hpp"
#include "oxInterface/oxCore/nodedata/OxDataChunk.hpp"
#include "support/thrown.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <functional>
#include <string>

namespace orvex {
namespace {

// The records whose layout is the event element's own.
static_assert(sizeof(CoreDemodSample) == 64 && offsetof(CoreDemodSample, dio) == 40 &&
              offsetof(CoreDemodSample, trigger) == 44 && offsetof(CoreDemodSample, auxIn1) == 56);
// The bias is the last double: offset 72 plus 8 bytes gives the size of 80, so there is no tail
// padding.
static_assert(sizeof(CoreImpedanceSample) == 80 && offsetof(CoreImpedanceSample, flags) == 40 &&
              offsetof(CoreImpedanceSample, bias) == 72);
static_assert(sizeof(CoreAuxInSample) == 24 && offsetof(CoreAuxInSample, ch1) == 16);
static_assert(sizeof(CoreDioSample) == 16 && offsetof(CoreDioSample, bits) == 8);
static_assert(sizeof(CoreCounterSample) == 16 && offsetof(CoreCounterSample, trigger) == 12);
static_assert(sizeof(CoreDouble) == 16 && sizeof(CoreInteger) == 16 && sizeof(CoreComplex) == 24);
// The name runs from offset 56 to groupIndex at 88, which leaves 32 bytes: 31 characters and a
// terminator. The test of the flat record below depends on that width.
static_assert(offsetof(ApiChunkHeader, status) == 32 && offsetof(ApiChunkHeader, name) == 56 &&
              offsetof(ApiChunkHeader, groupIndex) == 88 &&
              offsetof(ApiChunkHeader, gridRepetitions) == 120 &&
              offsetof(ApiChunkHeader, gridColDelta) == 128 && offsetof(ApiChunkHeader, gridNenbw) == 176);

const golden::GoldenElement& element(const std::string& name) { return golden::sampleElement(name); }

// The count must not exceed the elements held in the reference bytes. The "double" entry is read
// with count 2 because its second element is the one checked.
std::unique_ptr<OXEvent> eventOf(const std::string& name, uint32_t count = 1) {
  const auto& e = element(name);
  return testing::makeEvent(e.valueType, count, e.bytes);
}

TEST(CoreSamples, DefaultsAreThoseOfTheTable) {
  EXPECT_TRUE(std::isnan(CoreDouble().value));
  EXPECT_EQ(CoreInteger().value, 0);
  const CoreComplex complex;
  // The real part starts as NaN but the imaginary part as 0, so the magnitude (signal 2) is NaN
  // while signal 1 is a plain 0.
  EXPECT_TRUE(std::isnan(complex.real));
  EXPECT_EQ(complex.imag, 0.0);
  EXPECT_TRUE(std::isnan(complex.signalValue(2)));
  EXPECT_EQ(complex.signalValue(1), 0.0);
  const CoreDemodSample demod;
  // Signals 0 to 7 come from floating point fields, directly or by calculation, and so start as
  // NaN. Signals 8 and 9 are the integer words dio and trigger, and 100 to 118 are single trigger
  // bits; these have no NaN and start at 0.
  for (uint32_t s = 0; s <= 7; ++s) EXPECT_TRUE(std::isnan(demod.signalValue(s))) << s;
  for (uint32_t s : {8u, 9u, 100u, 118u}) EXPECT_EQ(demod.signalValue(s), 0.0) << s;
  EXPECT_TRUE(std::isnan(CoreAuxInSample().ch1));
  EXPECT_TRUE(std::isnan(CoreImpedanceSample().bias));
  EXPECT_EQ(CoreImpedanceSample().flags, 0u);
  EXPECT_EQ(CoreCounterSample().counter, 0);
  EXPECT_EQ(CoreAsyncReply().tag, 0u);
  EXPECT_TRUE(CoreTreeChange().name.empty());
  EXPECT_TRUE(CoreString().value.empty());
}

TEST(CoreSamples, ReadGoldenEventElements) {
  // Index 1 selects the second element, which begins 16 bytes into the data, so a wrong stride
  // would show up here.
  const auto d = CoreDouble::fromEvent(*eventOf("double", 2), 1);
  EXPECT_EQ(d.timestamp, 1100u);
  EXPECT_EQ(d.value, 2.5);
  const auto i = CoreInteger::fromEvent(*eventOf("integer"), 0);
  EXPECT_EQ(i.timestamp, 7u);
  EXPECT_EQ(i.value, -42);
  const auto c = CoreComplex::fromEvent(*eventOf("complex"), 0);
  EXPECT_EQ(c.real, 3.0);
  EXPECT_EQ(c.imag, -4.0);
  // For 3 - 4i the magnitude is sqrt(9 + 16) = 5, and the angle keeps the sign of the imaginary
  // part.
  EXPECT_EQ(c.signalValue(2), 5.0);
  EXPECT_DOUBLE_EQ(c.signalValue(3), std::atan2(-4.0, 3.0));

  const auto demod = CoreDemodSample::fromEvent(*eventOf("demod"), 0);
  // All eight bytes of this timestamp differ, so a swapped or shifted byte cannot go unnoticed.
  EXPECT_EQ(demod.timestamp, 0x0102030405060708u);
  EXPECT_EQ(demod.x, 0.25);
  EXPECT_EQ(demod.y, -0.5);
  EXPECT_EQ(demod.frequency, 1e6);
  EXPECT_EQ(demod.phase, 0.125);
  EXPECT_EQ(demod.dio, 0xFFFFFFFFu);
  // Bits 0 and 18 are set, the two ends of the range reachable through signals 100 to 118.
  EXPECT_EQ(demod.trigger, 0x00040001u);
  EXPECT_EQ(demod.auxIn0, 1.75);
  EXPECT_EQ(demod.auxIn1, -2.25);
  CoreDemodSample raw;
  // copyFrom takes the element's bytes without an event around them and must give the same fields
  // as fromEvent.
  raw.copyFrom(element("demod").bytes.data());
  EXPECT_EQ(raw.auxIn1, -2.25);
  EXPECT_EQ(raw.timestamp, demod.timestamp);

  const auto aux = CoreAuxInSample::fromEvent(*eventOf("auxin"), 0);
  EXPECT_EQ(aux.timestamp, 11u);
  EXPECT_EQ(aux.ch0, 0.5);
  EXPECT_EQ(aux.ch1, -0.75);
  CoreDioSample dio;
  dio.copyFrom(element("dio").bytes.data());
  EXPECT_EQ(dio.timestamp, 12u);
  EXPECT_EQ(dio.bits, 0xDEADBEEFu);
  // The word has its top bit set, so it must be widened as unsigned: 0xDEADBEEF is 3735928559,
  // which a double holds exactly.
  EXPECT_EQ(dio.signalValue(77), 3735928559.0);

  const auto counter = CoreCounterSample::fromEvent(*eventOf("counter"), 0);
  // The smallest 32-bit counter checks that the sign survives. The trigger word is 3, binary 11,
  // so signal 101 (bit 1) reads 1 and signal 102 (bit 2) reads 0.
  EXPECT_EQ(counter.signalValue(0), -2147483648.0);
  EXPECT_EQ(counter.signalValue(1), 3.0);
  EXPECT_EQ(counter.signalValue(101), 1.0);
  EXPECT_EQ(counter.signalValue(102), 0.0);

  const auto z = CoreImpedanceSample::fromEvent(*eventOf("impedance"), 0);
  EXPECT_EQ(z.timestamp, 14u);
  EXPECT_EQ(z.signalValue(8), 4294967295.0);
  EXPECT_EQ(z.signalValue(9), 5.0);
  EXPECT_EQ(z.signalValue(10), 8.0);
  EXPECT_EQ(z.signalValue(11), 9.0);
  EXPECT_DOUBLE_EQ(z.absZ(), std::sqrt(5.0));
  EXPECT_EQ(z.signalValue(100), 1.0);

  // The untimed form carries no timestamp, so the reader reports 0 for it.
  const auto old = CoreTreeChange::fromEventOld(element("tree_change_untimed").bytes.data());
  EXPECT_EQ(old.timestamp, 0u);
  EXPECT_EQ(old.action, 2u);
  EXPECT_EQ(old.name, "ab");
  const auto change = CoreTreeChange::fromEvent(element("tree_change").bytes.data());
  EXPECT_EQ(change.timestamp, 15u);
  EXPECT_EQ(change.name, std::string(32, 'x'));

  const auto reply = CoreAsyncReply::fromEvent(element("async_reply").bytes.data());
  EXPECT_EQ(reply.sampleTimestamp, 17u);
  EXPECT_EQ(reply.command, 0x1234);
  // A sign-extended 0xFFFF would compare as 4294967295 here, so the result code has to be widened
  // as unsigned.
  EXPECT_EQ(reply.resultCode, 65535u);
  EXPECT_EQ(reply.tag, 0x89ABCDEFu);
  EXPECT_TRUE(std::isnan(reply.signalValue(0)));

  const auto bytes = CoreString::fromByteArray(element("byte_array").bytes.data());
  // The explicit length 5 keeps the embedded zero byte in the expected string. The reader has to
  // go by the stored length and not stop at the first zero.
  EXPECT_EQ(bytes.value, std::string("ab\0cd", 5));
  const auto empty = CoreString::fromByteArrayTs(element("byte_array_timed").bytes.data());
  EXPECT_EQ(empty.timestamp, 18u);
  EXPECT_TRUE(empty.value.empty());
}

struct SignalCase {
  uint32_t signal;
  double expected;
};

TEST(CoreSamples, DemodSignals) {
  CoreDemodSample s;
  s.x = 3.0;
  s.y = 4.0;
  s.frequency = 5.0;
  s.phase = 6.0;
  s.auxIn0 = 7.0;
  s.auxIn1 = 8.0;
  s.dio = 0xFFFFFFFF;
  s.trigger = 0xFFFFFFFF;
  // With x = 3 and y = 4 the calculated signals are easy to follow: signal 2 is the magnitude 5
  // and signal 3 is atan2(4, 3). The other fields hold distinct values, except that frequency is
  // also 5. All-ones words check the unsigned conversion and the outermost trigger bits.
  const SignalCase cases[] = {{0, 3.0},          {1, 4.0},          {2, 5.0},   {3, std::atan2(4.0, 3.0)},
                              {4, 5.0},          {5, 6.0},          {6, 7.0},   {7, 8.0},
                              {8, 4294967295.0}, {9, 4294967295.0}, {100, 1.0}, {118, 1.0}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(s.signalValue(c.signal), c.expected) << c.signal;
  // A single set bit proves the mapping of index to bit: 118 - 100 = 18 reads 1, while its
  // neighbour 117 looks at bit 17 and reads 0.
  s.trigger = 1u << 18;
  EXPECT_EQ(s.signalValue(117), 0.0);
  EXPECT_EQ(s.signalValue(118), 1.0);
}

TEST(CoreSamples, IllegalSignalIndices) {
  // Runs the read and requires both the error code and the exact text, so the index printed in the
  // message is checked as well.
  const auto expectIllegal = [](const std::function<void()>& read, const std::string& text) {
    EXPECT_THAT(testing::thrownBy<OXAPIException>(read), testing::Threw<OXAPIException>(0x8000, text));
  };
  const CoreDemodSample demod;
  // Indices 10 and 99 are the two ends of the gap between the plain signals and the trigger bits;
  // 119 is the first one past the last bit.
  expectIllegal([&] { demod.signalValue(10); }, "Illegal signal index 10.");
  expectIllegal([&] { demod.signalValue(99); }, "Illegal signal index 99.");
  expectIllegal([&] { demod.signalValue(119); }, "Illegal signal index 119.");
  expectIllegal([&] { CoreAuxInSample().signalValue(2); }, "Illegal signal index 2.");
  expectIllegal([&] { CoreComplex().signalValue(4); }, "Illegal signal index 4.");
  expectIllegal([&] { CoreImpedanceSample().signalValue(12); }, "Illegal signal index 12.");
  // The largest 32-bit index must be refused and printed as unsigned, not as -1.
  expectIllegal([&] { CoreCounterSample().signalValue(4294967295u); }, "Illegal signal index 4294967295.");
  // Records with a single value accept any of the indices tried here and return that value. A
  // string has no numeric value and gives NaN.
  EXPECT_EQ(CoreDouble(2.0).signalValue(2), 2.0);
  EXPECT_EQ(CoreInteger(-3).signalValue(1000), -3.0);
  EXPECT_TRUE(std::isnan(CoreString().signalValue(0)));
}

TEST(ChunkHeaderRecord, GoldenApiChunkHeader) {
  ChunkHeader header(100, std::string(40, 'h'));
  header.systemTime = 1700000000;
  header.changedTimestamp = 200;
  header.setFlag(0x1, true);
  // The value is shifted to the lowest set bit of the mask: 2 moved up by 4 for mask 0x30 gives
  // 0x20.
  header.setModuleFlagsField(0x30, 2);
  header.status = 0x5;
  header.chunkSizeBytes = 4096;
  header.triggerNumber = 77;
  header.groupIndex = 1;
  header.color = 2;
  header.activeRow = 3;
  header.gridRows = 4;
  header.gridCols = 5;
  header.gridReserved = 99;
  header.gridMode = -1;
  header.gridOperation = 1;
  header.gridDirection = 2;
  header.gridRepetitions = 6;
  header.gridColDelta = 0.5;
  header.gridColOffset = 1.5;
  header.gridRowDelta = 2.5;
  header.gridRowOffset = 3.5;
  header.gridBandwidth = 4.5;
  header.gridCenter = 5.5;
  header.gridNenbw = 6.5;
  EXPECT_EQ(header.moduleFlags, 0x20u);
  EXPECT_TRUE(header.isFinished());
  EXPECT_TRUE(header.flagBit3());

  ApiChunkHeader record;
  // The record is filled with a nonzero pattern first, so that a padding or reserved byte left
  // unwritten breaks the byte comparison. Clearing has to come before the conversion, since it
  // would otherwise wipe the converted values.
  std::memset(&record, 0xEE, sizeof record);
  ChunkHeader::clearApiChunkHeader(record);
  ChunkHeader::toApiChunkHeader(record, header);
  const auto& golden = golden::sampleElement("api_chunk_header").bytes;
  ASSERT_EQ(golden.size(), sizeof record);
  EXPECT_EQ(std::memcmp(&record, golden.data(), sizeof record), 0);
  // The 40-character name is cut to 31 characters, so the 32-byte field still ends in a
  // terminator.
  EXPECT_EQ(std::string(record.name), std::string(31, 'h'));

  const ChunkHeader zero;
  EXPECT_EQ(zero.flags, 0u);
  EXPECT_EQ(zero.systemTime, 0u);
  // An empty mask has no lowest bit to shift to, so the call must leave the flags as they were.
  header.setModuleFlagsField(0, 7);
  EXPECT_EQ(header.moduleFlags, 0x20u);
}

}  // namespace
}  // namespace orvex
