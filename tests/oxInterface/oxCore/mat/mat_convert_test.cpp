// Nodes of every record type as MAT elements: which chunks are written, the
// shape of the per-sample arrays, the header and timing structs, and the
// record conversions.

#include "mat_node_support.hpp"
#include "mat_test_support.hpp"

#include "oxInterface/oxCore/mat/mat_convert.hpp"
#include "oxInterface/oxCore/mat/mat_string.hpp"
#include "oxInterface/oxCore/mat/mat_visitor.hpp"
#include "support/captured_log.hpp"
#include "support/record_kinds.hpp"
#include "support/thrown.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <complex>
#include <numeric>

namespace orvex::mat {
namespace {

using namespace test;
using orvex::testing::distinctiveRecord;
using orvex::testing::Threw;
using orvex::testing::thrownBy;
using U64 = unsigned long long;

// The node's accept picks the visitor's overload for its record type, and the element is left in
// `result`. Each call uses a new visitor, so nothing carries over between nodes. The result can be
// a null pointer, as the Trq test shows.
MATElement convert(OxNode& node) {
  MATVisitor visitor;
  node.accept(visitor);
  return visitor.result;
}

// Timestamps start at 100 and values at 0, so a value is also the index of its sample. That lets
// the shape tests read the order of the samples straight from the values.
std::vector<CoreDouble> doubles(std::size_t n) {
  std::vector<CoreDouble> out;
  for (std::size_t i = 0; i < n; ++i) out.emplace_back(100 + i, static_cast<double>(i));
  return out;
}

TEST(MatConvert, HeaderElementHoldsEveryFieldInOrder) {
  ChunkHeader h;
  h.systemTime = 11;
  h.flags = 3;
  h.moduleFlags = 9;
  // The numeric character reference stands for character 98, 'b'. The element must hold the
  // decoded "abc", while the header passed in keeps its text unchanged; both are checked below.
  h.name = "a&#98;c";
  h.gridMode = -1;
  h.gridDirection = 2;
  h.gridNenbw = 1.5;
  const MATElement e = makeHeaderElement(h);
  EXPECT_EQ(fieldsOf(e), (std::vector<std::string>{"systemtime",    "createdtimestamp", "changedtimestamp",
                                                   "flags",         "moduleFlags",      "chunksizebytes",
                                                   "name",          "status",           "groupindex",
                                                   "color",         "activerow",        "triggernumber",
                                                   "gridrows",      "gridcols",         "gridmode",
                                                   "gridoperation", "griddirection",    "gridrepetitions",
                                                   "gridcoldelta",  "gridcoloffset",    "gridrowdelta",
                                                   "gridrowoffset", "bandwidth",        "center",
                                                   "nenbw"}));
  EXPECT_EQ(valuesOf<U64>(field(e, "systemtime")), std::vector<U64>{11});
  EXPECT_EQ(smallValueOf<unsigned int>(field(e, "moduleFlags")), 9u);
  // The signed -1 is written to an unsigned 32-bit field, where it wraps to 2^32 - 1.
  EXPECT_EQ(smallValueOf<unsigned int>(field(e, "gridmode")), 4294967295u);
  EXPECT_EQ(smallValueOf<unsigned int>(field(e, "griddirection")), 2u);
  EXPECT_EQ(valuesOf<double>(field(e, "nenbw")), std::vector<double>{1.5});
  const auto name = std::dynamic_pointer_cast<MATString>(field(e, "name"));
  ASSERT_TRUE(name);
  EXPECT_EQ(name->chars(), (std::vector<std::uint16_t>{'a', 'b', 'c'}));
  EXPECT_EQ(h.name, "a&#98;c");
  // The uint32 scalar travels inside its data tag.
  MATElement seven = makeUInt32Scalar(7);
  // The search is for the tag and value together: the storage type, the byte count 4, then 7 in
  // little-endian order. Searching the hex text keeps the check independent of the bytes around
  // it.
  EXPECT_NE(toHex(sizedBytes(*seven)).find("06 00 04 00 07 00 00 00"), std::string::npos);
  MATElement u8 = makeUInt8Scalar(200);
  // One value byte, c8 for 200, is padded with three zeros so that the tag still fills eight
  // bytes.
  EXPECT_NE(toHex(sizedBytes(*u8)).find("02 00 01 00 c8 00 00 00"), std::string::npos);
}

// The header's grid is used only if rows times columns equals the number of samples; otherwise the
// samples form one row, or 0x0 if there are none. Samples arrive row by row but MAT arrays are
// stored by column, so 2x3 over 0 to 5 is written as 0, 3, 1, 4, 2, 5. A 4x2 grid needs eight
// samples, so six of them fall back to 1x6.
TEST(MatConvert, SampleMatrixShapesAndOrdersTheSamples) {
  struct Case {
    std::uint32_t rows, cols;
    std::size_t count;
    std::string dims;
    std::vector<double> order;
  };
  const std::vector<Case> cases = {
      {2, 3, 6, "2x3", {0, 3, 1, 4, 2, 5}},
      {4, 2, 6, "1x6", {0, 1, 2, 3, 4, 5}},
      {0, 0, 6, "1x6", {0, 1, 2, 3, 4, 5}},
      {2, 2, 4, "2x2", {0, 2, 1, 3}},
      {0, 0, 0, "0x0", {}},
      // 0x80000001 x 2 is 2 in 32 bits: no grid of two samples.
      {0x80000001u, 2, 2, "1x2", {0, 1}},
      // 65536 x 65536 is 0 in 32 bits: no grid of no samples.
      {65536, 65536, 0, "0x0", {}},
  };
  for (const Case& c : cases) {
    auto node = nodeOf<CoreDouble>({doubles(c.count)});
    // The header is changed after the node is built, and the chunk is then converted directly, so
    // the node's choice of chunks plays no part here.
    node->chunks().back()->header->gridRows = c.rows;
    node->chunks().back()->header->gridCols = c.cols;
    const MATElement e = chunkToElement(*node->chunks().back(), true);
    SCOPED_TRACE(std::to_string(c.rows) + "x" + std::to_string(c.cols) + " over " + std::to_string(c.count));
    EXPECT_EQ(dimsOf(field(e, "value")), c.dims);
    EXPECT_EQ(dimsOf(field(e, "timestamp")), c.dims);
    EXPECT_EQ(valuesOf<double>(field(e, "value")), c.order);
  }
}

// Three states are told apart: a node with no chunks, a node with a chunk that has no samples, and
// a node that has only a last value. Module nodes become a cell with one column per chunk; other
// nodes become a single element.
TEST(MatConvert, NodeRuleChoosesChunksOrTheLastValue) {
  // Without chunks: the empty element, module node or not.
  for (const NodeSource source : {NodeSource::device, NodeSource::module}) {
    auto none = nodeOf<CoreDouble>({}, source);
    EXPECT_TRUE(isEmptyElement(convert(*none)));
  }
  // A module node keeps every chunk; one empty chunk gives a 0 x 0 cell.
  auto oneEmpty = nodeOf<CoreDouble>({{}}, NodeSource::module);
  // A lone empty chunk counts as no content, so the cell itself is 0x0. As soon as a second chunk
  // exists, the empty one keeps its column, and the positions still match the chunks.
  const MATElement c0 = convert(*oneEmpty);
  EXPECT_EQ(classOf(c0), mxCELL_CLASS);
  EXPECT_EQ(dimsOf(c0), "0x0");
  auto two = nodeOf<CoreDouble>({{}, doubles(3)}, NodeSource::module);
  const MATElement c2 = convert(*two);
  EXPECT_EQ(dimsOf(c2), "1x2");
  // Module chunks are written as they are, also when empty.
  EXPECT_EQ(dimsOf(field(cellAt(c2, 0), "value")), "0x0");
  EXPECT_EQ(valuesOf<U64>(field(cellAt(c2, 1), "timestamp")), (std::vector<U64>{100, 101, 102}));

  // Any other node: the newest chunk, or the last value for scalar types.
  CoreInteger five(5);
  five.timestamp = 100;
  auto integer = nodeWithLastValue(five);
  const MATElement i = convert(*integer);
  EXPECT_EQ(valuesOf<long long>(field(i, "value")), std::vector<long long>{5});
  EXPECT_EQ(valuesOf<U64>(field(i, "timestamp")), std::vector<U64>{100});
  // There is no chunk to take a header from, so the struct carries one whose system time is zero.
  // Readers find the same fields as for a chunk.
  EXPECT_EQ(valuesOf<U64>(field(field(i, "header"), "systemtime")), std::vector<U64>{0});

  CoreDemodSample sample;
  sample.timestamp = 4;
  auto demod = nodeWithLastValue(sample);
  // A demod sample is not a scalar type, so its last value is not written: the fields are there
  // but hold no samples.
  EXPECT_EQ(dimsOf(field(convert(*demod), "x")), "0x0");
}

// Strings differ in length and can't share one matrix, so both fields are cells with one entry per
// sample. The text is written as bytes, "ab" as 97 and 98. An empty string keeps its entry as 1x0,
// which holds timestamps and values in step.
TEST(MatConvert, StringAndIntegerChunks) {
  CoreString ab;
  ab.timestamp = 7;
  ab.value = "ab";
  CoreString empty;
  empty.timestamp = 9;
  auto strings = nodeOf<CoreString>({{ab, empty}});
  const MATElement s = convert(*strings);
  EXPECT_EQ(fieldsOf(s), (std::vector<std::string>{"timestamp", "value"}));
  EXPECT_EQ(valuesOf<U64>(cellAt(field(s, "timestamp"), 1)), std::vector<U64>{9});
  EXPECT_EQ(valuesOf<unsigned char>(cellAt(field(s, "value"), 0)), (std::vector<unsigned char>{97, 98}));
  EXPECT_EQ(dimsOf(cellAt(field(s, "value"), 1)), "1x0");

  CoreString on;
  on.timestamp = 3;
  on.value = "on";
  const MATElement last = convert(*nodeWithLastValue(on));
  EXPECT_EQ(valuesOf<unsigned char>(cellAt(field(last, "value"), 0)), (std::vector<unsigned char>{111, 110}));

  // Bare strings have no timestamp, so there is no struct: each chunk is a cell row of its
  // strings. The empty middle chunk stays as 1x0, and the outer cell keeps three columns.
  auto plain = nodeOf<std::string>({{"a", "b"}, {}, {"c"}}, NodeSource::module);
  const MATElement p = convert(*plain);
  EXPECT_EQ(dimsOf(p), "1x3");
  EXPECT_EQ(dimsOf(cellAt(p, 0)), "1x2");
  EXPECT_EQ(dimsOf(cellAt(p, 1)), "1x0");

  CoreInteger minus(-1);
  auto ints = nodeOf<CoreInteger>({{minus, CoreInteger(5)}});
  MATElement value = field(convert(*ints), "value");
  EXPECT_EQ(classOf(value), mxINT64_CLASS);
  // The raw bytes show that both values are stored at full width: -1 as eight ff bytes in two's
  // complement, then 5 in little-endian order.
  EXPECT_NE(toHex(sizedBytes(*value)).find("ff ff ff ff ff ff ff ff 05 00 00 00 00 00 00 00"),
            std::string::npos);
}

// The struct of a node of one chunk holding the kind's distinctive record.
template <class T>
std::vector<std::string> summaryOfDistinctive() {
  // The node is a temporary that lives until the end of the full expression, long enough for
  // convert and fieldSummary to finish. The summary holds plain strings and refers to nothing in
  // the node.
  return fieldSummary(convert(*nodeOf<T>({{distinctiveRecord<T>()}})));
}

TEST(MatConvert, EveryRecordKindWritesEachFieldInItsClass) {
  struct Case {
    const char* kind;
    std::vector<std::string> summary;
    std::vector<std::string> expected;
  };
  // Every row states field order, class, shape and value at once, so a renamed, moved or retyped
  // field fails with readable text. The record types are template arguments, which a loop can't
  // vary, so the summaries are computed in the table. Values such as 2147483681 and 4294967295 lie
  // above the signed 32-bit range and would print as negative if the class were wrong.
  const Case cases[] = {
      {"double",
       summaryOfDistinctive<CoreDouble>(),
       {"header struct1x1", "timestamp u64 1x1 1", "value f64 1x1 0.1234567"}},
      {"integer",
       summaryOfDistinctive<CoreInteger>(),
       {"header struct1x1", "timestamp u64 1x1 7", "value i64 1x1 -42"}},
      {"demod",
       summaryOfDistinctive<CoreDemodSample>(),
       {"header struct1x1", "timestamp u64 1x1 19", "x f64 1x1 0.125", "y f64 1x1 -2.5e-07",
        "frequency f64 1x1 1234567.890123", "phase f64 1x1 -3", "bits u32 1x1 2147483681",
        "auxin0 f64 1x1 21.5", "auxin1 f64 1x1 -22", "time struct1x1"}},
      {"impedance",
       summaryOfDistinctive<CoreImpedanceSample>(),
       {"header struct1x1", "timestamp u64 1x1 2", "z f64 1x1 1-1i", "frequency f64 1x1 1000.123456789",
        "phase f64 1x1 0.5", "flags u32 1x1 3", "param0 f64 1x1 5", "param1 f64 1x1 6", "drive f64 1x1 7",
        "bias f64 1x1 8", "time struct1x1"}},
      {"async reply",
       summaryOfDistinctive<CoreAsyncReply>(),
       {"timestamp u64 1x1 3", "sampletimestamp u64 1x1 4", "command u32 1x1 65535",
        "resultcode u32 1x1 4294967295", "tag u32 1x1 9"}},
      {"counter",
       summaryOfDistinctive<CoreCounterSample>(),
       {"header struct1x1", "timestamp u64 1x1 5", "counter i32 1x1 -1", "trigger u32 1x1 1"}},
      {"complex",
       summaryOfDistinctive<CoreComplex>(),
       {"header struct1x1", "timestamp u64 1x1 6", "value f64 1x1 1.5-0.25i"}},
      {"tree change",
       summaryOfDistinctive<CoreTreeChange>(),
       {"action u32 1x1 1", "name char1x9 \"/dev8/new\""}},
      {"aux in",
       summaryOfDistinctive<CoreAuxInSample>(),
       {"header struct1x1", "timestamp u64 1x1 9", "ch0 f64 1x1 0.5", "ch1 f64 1x1 nan", "time struct1x1"}},
      {"dio",
       summaryOfDistinctive<CoreDioSample>(),
       {"header struct1x1", "timestamp u64 1x1 10", "bits u32 1x1 4294967295", "time struct1x1"}},
      {"string",
       summaryOfDistinctive<CoreString>(),
       {"timestamp cell1x1 {u64 1x1 11}", "value cell1x1 {u8 1x4 116 101 120 116}"}},
      {"trigger",
       summaryOfDistinctive<CoreTriggerSample>(),
       {"header struct1x1", "timestamp u64 1x1 12", "sampletick u64 1x1 13", "trigger u32 1x1 14",
        "missedtrigger u32 1x1 15", "awgtrigger u32 1x1 16", "dio u32 1x1 17", "sequenceindex u32 1x1 18"}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.summary, c.expected) << c.kind;
}

TEST(MatConvert, FixedRecordsOverSeveralSamplesAndGrids) {
  CoreDemodSample d;
  d.timestamp = 1;
  d.x = 0.5;
  d.dio = 6;
  // Both inputs are set to zero explicitly because the byte check below depends on every value in
  // the array being zero.
  d.auxIn0 = 0;
  d.auxIn1 = 0;
  const MATElement demod = convert(*nodeOf<CoreDemodSample>({{d, d}}));
  EXPECT_EQ(valuesOf<unsigned int>(field(demod, "bits")), (std::vector<unsigned int>{6, 6}));
  // All-zero doubles are written as bytes.
  MATElement aux = field(demod, "auxin0");
  // Two doubles would take sixteen bytes. Here the tag names a byte type and a length of 2, and
  // just two zero bytes follow as data.
  EXPECT_NE(toHex(sizedBytes(*aux)).find("02 00 00 00 02 00 00 00 00 00"), std::string::npos);

  // A chunk without samples still writes a real value, not a complex one.
  EXPECT_FALSE(flagsOf(field(chunkToElement(oxDataChunk<CoreComplex>(), true), "value")).flagsWord &
               kComplexFlag);

  oxDataChunk<CoreCounterSample> counters;
  // Counter samples ignore the grid in the header: six samples stay 1x6 although 2x3 would fit,
  // and no samples give 1x0 rather than 0x0. Impedance samples, further down, do take the grid.
  counters.data.assign(6, distinctiveRecord<CoreCounterSample>());
  counters.header->gridRows = 2;
  counters.header->gridCols = 3;
  const MATElement cnt = chunkToElement(counters, true);
  EXPECT_EQ(dimsOf(field(cnt, "counter")), "1x6");
  EXPECT_EQ(valuesOf<int>(field(cnt, "counter")).front(), -1);
  EXPECT_EQ(dimsOf(field(chunkToElement(oxDataChunk<CoreCounterSample>(), true), "counter")), "1x0");

  oxDataChunk<CoreImpedanceSample> imps;
  for (int i = 0; i < 6; ++i) {
    CoreImpedanceSample s;
    // The real part rises with the index and the imaginary part falls, so the expected 0, 3, 1, 4,
    // 2, 5 can only come from the real parts, reordered by column.
    s.realZ = i;
    s.imagZ = -i;
    imps.data.push_back(s);
  }
  imps.header->gridRows = 2;
  imps.header->gridCols = 3;
  const MATElement imp = chunkToElement(imps, true);
  EXPECT_EQ(dimsOf(field(imp, "z")), "2x3");
  EXPECT_EQ(valuesOf<double>(field(imp, "z")), (std::vector<double>{0, 3, 1, 4, 2, 5}));
}

TEST(MatConvert, TimeElementWarnsOncePerChunk) {
  // The capture must exist before convert runs, since the warnings are logged during the
  // conversion.
  testing::CapturedLog logs;
  // A module node is needed here: for a device node only the newest chunk would be converted, and
  // the count of three could not be reached.
  auto node = nodeOf<CoreDemodSample>({{CoreDemodSample{}}, {CoreDemodSample{}}, {CoreDemodSample{}}},
                                      NodeSource::module);
  for (const auto& chunk : node->chunks()) chunk->timing.dataLoss = true;
  node->chunks().back()->timing.invalidDelta = true;
  const MATElement cell = convert(*node);
  for (const char* name : {"dataloss", "invalidtimestamp", "blockloss"}) {
    const auto flag =
        std::dynamic_pointer_cast<MATLogicArray<bool>>(field(field(cellAt(cell, 2), "time"), name));
    ASSERT_TRUE(flag) << name;
    // A bool takes one byte, so it sits in the tag's small data, not in a separate block. Only
    // dataLoss and invalidDelta were set on the last chunk, so blockloss reads 0.
    EXPECT_EQ(flag->dataTag().smallData, std::string(name) == "blockloss" ? 0u : 1u) << name;
  }
  // The messages are fetched anew on each call, so the same lambda also serves after logs.clear().
  const auto count = [&](const std::string& text) {
    const auto messages = logs.messages();
    return std::count_if(messages.begin(), messages.end(),
                         [&](const std::string& m) { return m.find(text) != std::string::npos; });
  };
  EXPECT_EQ(count("Data loss detected. Check data loss indicators."), 3);
  EXPECT_EQ(count("Timestamp delta detected. Timestamp data may be invalid."), 1);
  logs.clear();
  auto quiet = nodeOf<CoreAuxInSample>({{CoreAuxInSample{}}});
  // Block loss and a rate change alone log nothing. The second check, for an empty log, also
  // catches a warning worded without "detected".
  quiet->chunks().back()->timing.blockLoss = true;
  quiet->chunks().back()->timing.rateChange = true;
  convert(*quiet);
  EXPECT_EQ(count("detected"), 0);
  EXPECT_TRUE(logs.messages().empty());
}

// The visitor leaves a null pointer for this record type, which is not the same as the empty
// element; code that uses the result must test for it first.
TEST(MatConvert, TrqVectorNodesGiveNoElement) {
  auto trq = nodeOf<TrqScopeVectorData>({{TrqScopeVectorData{}}});
  EXPECT_EQ(convert(*trq), nullptr);
}

// All three sample buffers get the same length, so the format alone decides which is read.
// `stored` is independent of channels times perChannel, which lets a case describe a wave that is
// not full. The int16 samples count up from 0, so a test can recognise them.
CoreScopeWave scopeWave(std::uint8_t format, std::uint32_t channels, std::uint32_t perChannel,
                        std::size_t stored) {
  CoreScopeWave w;
  w.sampleFormat = format;
  w.enabledChannelCount = channels;
  w.sampleCount = perChannel;
  w.samplesInt16.resize(stored);
  std::iota(w.samplesInt16.begin(), w.samplesInt16.end(), int16_t{0});
  w.samplesInt32.resize(stored, 7);
  w.samplesFloat.resize(stored, 0.0f);
  return w;
}

// Two channels of 100 samples fill 200 values. MAT arrays run by column, so 100x2 keeps each
// channel together as a column, while 2x100 places the two channels' values next to each other.
// The class follows the format as well: int16, int32, or double for the float buffer.
TEST(MatConvert, ScopeWavesByFormatAndLayout) {
  struct Case {
    std::uint8_t format;
    std::size_t stored;
    std::uint32_t cls;
    std::string dims;
  };
  const std::vector<Case> cases = {
      {0, 200, mxINT16_CLASS, "100x2"},
      {4, 200, mxINT16_CLASS, "2x100"},
      {1, 200, mxINT32_CLASS, "100x2"},
      {2, 200, mxDOUBLE_CLASS, "100x2"},
      // An unfinished wave holds fewer values than its shape: one row of them.
      {0, 150, mxINT16_CLASS, "1x150"},
      {6, 0, mxDOUBLE_CLASS, "1x0"},
  };
  for (const Case& c : cases) {
    auto node = nodeOf<CoreScopeWave>({{scopeWave(c.format, 2, 100, c.stored)}});
    const MATElement wave = field(convert(*node), "wave");
    // A uint8_t would be streamed as a character, so it is widened to int to print as a number.
    EXPECT_EQ(classOf(wave), c.cls) << int{c.format};
    EXPECT_EQ(dimsOf(wave), c.dims) << int{c.format};
  }
  auto wave = scopeWave(0, 2, 100, 200);
  wave.flags = 8;
  // With these flags totalSamples also decides the shape: 50 is short of the 100 per channel, so
  // even a full buffer of 200 values is written as one row. Raising it to 100 brings back 100x2.
  wave.totalSamples = 50;
  EXPECT_EQ(dimsOf(field(convert(*nodeOf<CoreScopeWave>({{wave}})), "wave")), "1x200");
  wave.totalSamples = 100;
  const MATElement s = convert(*nodeOf<CoreScopeWave>({{wave}}));
  EXPECT_EQ(dimsOf(field(s, "wave")), "100x2");
  EXPECT_EQ(fieldsOf(s).size(), 20u);
  EXPECT_EQ(dimsOf(field(s, "channelscaling")), "1x4");
  EXPECT_EQ(classOf(field(s, "channelscaling")), mxSINGLE_CLASS);

  // These formats have no sample buffer to read, so the timestamped node throws and names the
  // format in the message. Both are tried because the untimestamped node must accept them all the
  // same.
  for (const std::uint8_t format : {3, 7}) {
    auto bad = nodeOf<CoreScopeWave>({{scopeWave(format, 1, 1, 1)}});
    EXPECT_THAT(thrownBy<OXException>([&] { convert(*bad); }),
                Threw<OXException>("Not supported scope sample format " + std::to_string(format)));
    // The older value type reads its int16 samples whatever the format.
    auto old = nodeOf<CoreScopeWave>({{scopeWave(format, 1, 1, 3)}}, NodeStamps::untimestamped);
    const MATElement o = convert(*old);
    EXPECT_EQ(fieldsOf(o),
              (std::vector<std::string>{"dt", "scopechannel", "triggerchannel", "bwlimit", "wave"}));
    // All three stored samples are written although the wave claims one channel of one sample:
    // this value type goes by the buffer's length.
    EXPECT_EQ(valuesOf<short>(field(o, "wave")), (std::vector<short>{0, 1, 2}));
  }
  EXPECT_EQ(dimsOf(convert(*nodeOf<CoreScopeWave>({{}}))), "1x0");
}

// The waves of a chunk become one struct array with a column per wave, and the last argument of
// field picks the column, 0 if left out. A wave without bins still has its bin fields, as 1x0
// rows.
TEST(MatConvert, PwaWavesOneColumnPerWave) {
  CorePwaWave a;
  a.oscSelect = 2;
  a.bins.push_back(PwaBin{0.5, 1, 2, 3});
  CorePwaWave b;
  const MATElement s = convert(*nodeOf<CorePwaWave>({{a, b}}));
  EXPECT_EQ(dimsOf(s), "1x2");
  EXPECT_EQ(fieldsOf(s)[3], "oscelect");
  EXPECT_EQ(smallValueOf<unsigned int>(field(s, "oscelect")), 2u);
  EXPECT_EQ(valuesOf<unsigned int>(field(s, "countbin")), std::vector<unsigned int>{3});
  EXPECT_EQ(dimsOf(field(s, "binphase", 1)), "1x0");
}

// Each signal holds the single value `mark`, so a value read back tells which wave it came from.
CoreSweeperWave sweeperWave(const std::vector<std::string>& doubleNames,
                            const std::vector<std::string>& intNames, double mark) {
  CoreSweeperWave w;
  for (const auto& name : doubleNames) w.doubleSignals[name] = {mark};
  for (const auto& name : intNames) w.uint64Signals[name] = {static_cast<std::uint64_t>(mark)};
  return w;
}

TEST(MatConvert, WaveSignalsLandUnderTheirOwnNames) {
  const std::vector<std::string> fixed = {"header",       "timestamp", "samplecount",  "flags",
                                          "sampleformat", "sweepmode", "bandwidthmode"};
  auto agree = nodeOf<CoreSweeperWave>({{sweeperWave({"x", "frequency"}, {"count"}, 1)}});
  auto names = fixed;
  // Within a wave the double signals come before the integer ones, and each group is in name
  // order: "x" was given first but "frequency" is written first.
  names.insert(names.end(), {"frequency", "x", "count"});
  EXPECT_EQ(fieldsOf(convert(*agree)), names);

  // A later wave with other signals: its own names, the first wave's first;
  // a field a wave lacks holds the empty element.
  auto differ = nodeOf<CoreSweeperWave>(
      {{sweeperWave({"r", "x"}, {}, 1), sweeperWave({"a", "x"}, {"n"}, 2), sweeperWave({"x"}, {}, 3)}});
  // A struct array has one field list for all its columns. The first wave gives r and x, the
  // second adds a and n, and the third adds nothing. Values must be matched by name: by position,
  // the second wave's a would land under r.
  const MATElement s = convert(*differ);
  names = fixed;
  names.insert(names.end(), {"r", "x", "a", "n"});
  EXPECT_EQ(fieldsOf(s), names);
  EXPECT_EQ(valuesOf<double>(field(s, "x", 1)), std::vector<double>{2});
  EXPECT_EQ(valuesOf<double>(field(s, "a", 1)), std::vector<double>{2});
  EXPECT_TRUE(isEmptyElement(field(s, "r", 1)));
  EXPECT_EQ(valuesOf<U64>(field(s, "n", 1)), std::vector<U64>{2});
  EXPECT_EQ(valuesOf<double>(field(s, "x", 2)), std::vector<double>{3});
  EXPECT_TRUE(isEmptyElement(field(s, "a", 2)));

  CoreSpectrumWave spectrum;
  spectrum.signals()["x"] = {1};
  CoreSpectrumWave spectrum2;
  spectrum2.signals()["y"] = {2};
  const MATElement sp = convert(*nodeOf<CoreSpectrumWave>({{spectrum, spectrum2}}));
  // The two waves have one signal each under different names, so the 15 fields are 13 fixed ones
  // plus x and y.
  EXPECT_EQ(fieldsOf(sp).size(), 15u);
  EXPECT_EQ(fieldsOf(sp).front(), "timestamp");
  EXPECT_EQ(valuesOf<double>(field(sp, "y", 1)), std::vector<double>{2});
  EXPECT_TRUE(isEmptyElement(field(sp, "x", 1)));

  const CoreAdvisorWave advisor(1, 0, {1, 2}, {3, 4}, {5, 6});
  const MATElement ad = convert(*nodeOf<CoreAdvisorWave>({{advisor}}));
  EXPECT_EQ(fieldsOf(ad), (std::vector<std::string>{"timestamp", "samplecount", "flags", "sampleformat",
                                                    "grid", "x", "y"}));
  // A chunk without waves gives the empty element for these three kinds, whereas scope and vector
  // chunks give a 1x0 row.
  for (const MATElement& empty :
       {convert(*nodeOf<CoreSweeperWave>({{}})), convert(*nodeOf<CoreSpectrumWave>({{}})),
        convert(*nodeOf<CoreAdvisorWave>({{}}))}) {
    EXPECT_TRUE(isEmptyElement(empty));
  }
}

TEST(MatConvert, VectorValuesByElementType) {
  const auto bytes = [](std::size_t n) {
    std::vector<std::uint8_t> b(n);
    std::iota(b.begin(), b.end(), std::uint8_t{1});
    return b;
  };
  struct Case {
    std::uint32_t type;
    std::size_t bytes;
    std::uint32_t cls;
    std::string dims;
    bool complex;
  };
  // Only whole elements count: five bytes of a two-byte type give two, and 40 bytes of complex
  // doubles, 16 each, give two with eight left over. If not even one element fits, or the type is
  // unknown as with 9, the result is an empty uint8 matrix instead of an error. Text is the
  // exception and stays a char row when empty.
  const std::vector<Case> cases = {
      {0, 3, mxUINT8_CLASS, "1x3", false},  {0, 0, mxUINT8_CLASS, "0x0", false},
      {1, 5, mxUINT16_CLASS, "1x2", false}, {1, 1, mxUINT8_CLASS, "0x0", false},
      {2, 8, mxUINT32_CLASS, "1x2", false}, {3, 7, mxUINT8_CLASS, "0x0", false},
      {4, 4, mxSINGLE_CLASS, "1x1", false}, {5, 16, mxDOUBLE_CLASS, "1x2", false},
      {7, 8, mxSINGLE_CLASS, "1x1", true},  {8, 40, mxDOUBLE_CLASS, "1x2", true},
      {8, 15, mxUINT8_CLASS, "0x0", false}, {9, 16, mxUINT8_CLASS, "0x0", false},
      {6, 0, mxCHAR_CLASS, "1x0", false},
  };
  for (const Case& c : cases) {
    const MATElement e = vectorValueToElement(c.type, bytes(c.bytes));
    SCOPED_TRACE("type " + std::to_string(c.type) + ", " + std::to_string(c.bytes) + " bytes");
    EXPECT_EQ(classOf(e), c.cls);
    EXPECT_EQ(dimsOf(e), c.dims);
    EXPECT_EQ((flagsOf(e).flagsWord & kComplexFlag) != 0, c.complex);
  }
  // The bytes 1 to 5 pair up in little-endian order: 01 02 becomes 0x0201, 03 04 becomes 0x0403,
  // and the fifth is dropped.
  EXPECT_EQ(valuesOf<unsigned short>(vectorValueToElement(1, bytes(5))),
            (std::vector<unsigned short>{0x0201, 0x0403}));
  const auto text = std::dynamic_pointer_cast<MATString>(vectorValueToElement(6, {'a', 'b', 'c', 0}));
  ASSERT_TRUE(text);
  // A trailing zero byte counts as a character and is kept, so the text has four characters, not
  // three.
  EXPECT_EQ(text->chars(), (std::vector<std::uint16_t>{'a', 'b', 'c', 0}));

  // The record takes its element type from the vector it is built with, so the values come back as
  // uint16 without a type code being given.
  CoreVectorData v(std::vector<std::uint16_t>{1, 2});
  v.setTimestamp(5);
  const MATElement s = convert(*nodeOf<CoreVectorData>({{v}}));
  EXPECT_EQ(fieldsOf(s), (std::vector<std::string>{"timestamp", "flags", "value"}));
  EXPECT_EQ(valuesOf<unsigned short>(field(s, "value")), (std::vector<unsigned short>{1, 2}));
  EXPECT_EQ(dimsOf(convert(*nodeOf<CoreVectorData>({{}}))), "1x0");
}

// Without records the result is a struct row of no columns, not the empty element that the signal
// waves give.
TEST(MatConvert, EventRecordsWithoutSamplesAreEmptyRows) {
  EXPECT_EQ(dimsOf(convert(*nodeOf<CoreAsyncReply>({{}}))), "1x0");
  EXPECT_EQ(dimsOf(convert(*nodeOf<CoreTreeChange>({{}}))), "1x0");
}

}  // namespace
}  // namespace orvex::mat
