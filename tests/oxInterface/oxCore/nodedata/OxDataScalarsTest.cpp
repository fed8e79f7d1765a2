// The integer and complex containers: events read into records (golden
// value areas), their default and hole records, and how resampling cells
// form their values.
#include "oxInterface/oxCore/nodedata/OxData.hpp"

#include "NodeGoldenEvents.hpp"
#include "support/thrown.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace orvex {
namespace {

using IntegerNode = oxData<CoreInteger>;
using ComplexNode = oxData<CoreComplex>;
using testing::goldenEvent;

constexpr int32_t linear = 2;
constexpr int32_t nearest = 0;
constexpr int32_t replace = 0;
constexpr int32_t average = 1;

template <class Node>
std::shared_ptr<Node> streamNode(bool equisampled, bool fillHoles) {
  auto node = std::make_shared<Node>(true);
  node->setChunkCount(1);
  node->setEquisampled(equisampled);
  node->setFillHoles(fillHoles);
  node->setLastChunkTimestamp(77);
  return node;
}

struct IntegerAppendCase {
  const char* event;
  uint32_t count;
  bool equisampled;
  bool fillHoles;
  std::vector<std::pair<uint64_t, int64_t>> records;
  uint64_t lastTimestamp;
  bool dataLoss;
};

TEST(IntegerNode, EventsBecomeRecords) {
  const IntegerAppendCase cases[] = {
      {"int_timed", 2, false, false, {{100, 5}, {200, -7}}, 200, false},
      {"int_untimed", 2, false, false, {{0, 3}, {0, -1}}, 77, false},
      {"int_untimed", 2, true, true, {{0, 3}, {0, -1}}, 77, false},
      // The loss is known once a regular step follows the gap.
      {"int_gap", 4, true, false, {{100, 1}, {200, 2}, {500, 5}, {600, 6}}, 600, false},
      {"int_gap", 4, true, true, {{100, 1}, {200, 2}, {300, 0}, {400, 0}, {500, 5}, {600, 6}}, 600, true},
      {"int_extremes", 2, false, false, {{100, INT64_MIN}, {200, INT64_MAX}}, 200, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.event) + (c.fillHoles ? " filled" : ""));
    auto node = streamNode<IntegerNode>(c.equisampled, c.fillHoles);
    node->appendData(*goldenEvent(c.event, c.count));
    const auto& data = node->chunks()[0]->data;
    ASSERT_EQ(data.size(), c.records.size());
    for (std::size_t i = 0; i < data.size(); ++i) {
      EXPECT_EQ(data[i].timestamp, c.records[i].first) << i;
      EXPECT_EQ(data[i].value, c.records[i].second) << i;
    }
    EXPECT_EQ(node->lastValue().timestamp, c.records.back().first);
    EXPECT_EQ(node->lastValue().value, c.records.back().second);
    EXPECT_EQ(node->lastChunkTimestamp(), c.lastTimestamp);
    EXPECT_EQ(node->chunks()[0]->timing.dataLoss, c.dataLoss);
    EXPECT_EQ(node->name(), "/dev1/n");
  }
}

struct ComplexAppendCase {
  const char* event;
  uint32_t count;
  bool fillHoles;
  std::vector<CoreComplex> records;
  bool dataLoss;
};

bool sameComplex(const CoreComplex& a, const CoreComplex& b) {
  const auto same = [](double x, double y) { return x == y || (std::isnan(x) && std::isnan(y)); };
  return a.timestamp == b.timestamp && same(a.real, b.real) && same(a.imag, b.imag);
}

TEST(ComplexNode, EventsBecomeRecordsWhateverTheirValueType) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const ComplexAppendCase cases[] = {
      {"complex", 2, false, {{100, 1.0, 2.0}, {200, 3.0, 4.0}}, false},
      {"complex_gap",
       4,
       true,
       {{100, 1.0, 2.0}, {200, 3.0, 4.0}, {300, nan, 0.0}, {400, 7.0, 8.0}, {500, 9.0, 1.0}},
       true},
      // Value type 32 is read as complex records all the same.
      {"complex_as_double", 1, false, {{300, 5.0, -6.0}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.event);
    auto node = streamNode<ComplexNode>(c.fillHoles, c.fillHoles);
    node->appendData(*goldenEvent(c.event, c.count));
    const auto& data = node->chunks()[0]->data;
    ASSERT_EQ(data.size(), c.records.size());
    for (std::size_t i = 0; i < data.size(); ++i) EXPECT_TRUE(sameComplex(data[i], c.records[i])) << i;
    EXPECT_TRUE(sameComplex(node->lastValue(), c.records.back()));
    EXPECT_EQ(node->lastChunkTimestamp(), c.records.back().timestamp);
    EXPECT_EQ(node->chunks()[0]->timing.dataLoss, c.dataLoss);
    EXPECT_TRUE(std::isnan(node->lastDoubleValue())) << "complex values are not reduced to one double";
  }
}

TEST(ScalarNodes, DefaultRecordsAndLastDoubleValue) {
  auto integer = streamNode<IntegerNode>(false, false);
  EXPECT_EQ(integer->lastDoubleValue(), 0.0);
  integer->appendData(*goldenEvent("int_timed", 2));
  EXPECT_EQ(integer->lastDoubleValue(), -7.0);
  const auto integerClone = std::dynamic_pointer_cast<IntegerNode>(integer->cloneEmpty());
  EXPECT_EQ(integerClone->lastValue().timestamp, 0u);
  EXPECT_EQ(integerClone->lastValue().value, 0);

  auto complex = streamNode<ComplexNode>(false, false);
  complex->appendData(*goldenEvent("complex", 2));
  const auto complexClone = std::dynamic_pointer_cast<ComplexNode>(complex->cloneWithLastChunk());
  EXPECT_TRUE(sameComplex(complexClone->lastValue(), CoreComplex()));
  EXPECT_TRUE(std::isnan(CoreComplex().real));
  EXPECT_EQ(CoreComplex().imag, 0.0);
}

template <class Node>
std::shared_ptr<Node> sourceFrom(const char* event, uint32_t count) {
  auto node = std::make_shared<Node>(true);
  node->setChunkCount(1);
  node->appendData(*goldenEvent(event, count));
  return node;
}

std::shared_ptr<IntegerNode> integerSource(const std::vector<std::pair<uint64_t, int64_t>>& records) {
  std::vector<uint8_t> bytes(records.size() * 16);
  for (std::size_t i = 0; i < records.size(); ++i) {
    std::memcpy(bytes.data() + 16 * i, &records[i].first, 8);
    std::memcpy(bytes.data() + 16 * i + 8, &records[i].second, 8);
  }
  auto node = std::make_shared<IntegerNode>(true);
  node->setChunkCount(1);
  node->appendData(*testing::makeEvent(OX_VALUE_TYPE_INTEGER, static_cast<uint32_t>(records.size()), bytes));
  return node;
}

struct IntegerCellCase {
  int64_t prevValue;
  int64_t nextValue;
  uint64_t g;
  int32_t interpolation;
  int64_t expected;
};

// prev at 100, next at 200, one column at g: the single-precision rule and
// the signed nearest rule.
TEST(IntegerNode, ResampledCellsInterpolate) {
  const IntegerCellCase cases[] = {
      {10, 20, 150, linear, 15},
      {10, 11, 150, linear, 11},
      {11, 10, 150, linear, 10},
      {10, 20, 150, nearest, 10},
      {10, 20, 151, nearest, 20},
      // Half the span of the whole range, without overflow.
      {INT64_MIN, INT64_MAX, 150, linear, -1},
  };
  for (const auto& c : cases) {
    const auto source = integerSource({{100, c.prevValue}, {200, c.nextValue}});
    IntegerNode node(true);
    GridCounters counters;
    node.makeDataChunkResampled(source.get(), counters, c.g, 100, 0, 1, c.interpolation, replace, false, 0, 1,
                                0);
    const auto& cell = node.chunks()[0]->data[0];
    EXPECT_EQ(cell.timestamp, c.g);
    EXPECT_EQ(cell.value, c.expected) << c.prevValue << " " << c.nextValue << " at " << c.g;
    EXPECT_EQ(counters.maxCount, 1u);
  }
}

TEST(IntegerNode, DenseColumnMeansRoundHalfAwayFromZero) {
  // For g = 1000 the 4th and later records at or before g (900, 1000) and
  // those after it before g + 500 (1100, 1200) make the mean.
  for (const int64_t sign : {1, -1}) {
    const auto source = integerSource(
        {{600, 9}, {700, 9}, {800, 9}, {900, sign}, {1000, 2 * sign}, {1100, 3 * sign}, {1200, 4 * sign}});
    IntegerNode node(true);
    GridCounters counters;
    node.makeDataChunkResampled(source.get(), counters, 1000, 1000, 0, 1, linear, replace, false, 0, 1, 0);
    EXPECT_EQ(node.chunks()[0]->data[0].value, 3 * sign) << "2.5 rounds away from zero";
    EXPECT_EQ(node.chunks()[0]->data[0].timestamp, 1000u);
  }
}

TEST(IntegerNode, AveragingAcrossCallsRoundsEachMean) {
  IntegerNode node(true);
  GridCounters counters;
  for (const int64_t value : {1, 2, 6}) {
    const auto source = integerSource({{100, value}, {200, value}});
    node.makeDataChunkResampled(source.get(), counters, 100, 100, 0, 1, nearest, average, false, 0, 1, 0);
  }
  // 1, then (1 + 2) / 2 = 1.5 -> 2, then 2 x 2/3 + 6 / 3 = 3.33 -> 3.
  EXPECT_EQ(node.chunks()[0]->data[0].value, 3);
  EXPECT_EQ(counters.cellCounts, std::vector<uint32_t>{3});
}

TEST(ComplexNode, ResampledCellsTakePrevOrPerPartMeans) {
  const auto source = sourceFrom<ComplexNode>("complex", 2);
  for (const int32_t interpolation : {linear, nearest}) {
    ComplexNode node(true);
    GridCounters counters;
    node.makeDataChunkResampled(source.get(), counters, 150, 100, 0, 1, interpolation, replace, false, 0, 1,
                                0);
    EXPECT_TRUE(sameComplex(node.chunks()[0]->data[0], CoreComplex{100, 1.0, 2.0})) << interpolation;
  }

  std::vector<uint8_t> bytes;
  const auto add = [&bytes](uint64_t t, double re, double im) {
    const std::size_t at = bytes.size();
    bytes.resize(at + 24);
    std::memcpy(bytes.data() + at, &t, 8);
    std::memcpy(bytes.data() + at + 8, &re, 8);
    std::memcpy(bytes.data() + at + 16, &im, 8);
  };
  for (uint64_t t : {600, 700, 800}) add(t, 9.0, 9.0);
  for (uint64_t k = 1; k <= 4; ++k) add(800 + 100 * k, static_cast<double>(k), -static_cast<double>(k));
  auto dense = std::make_shared<ComplexNode>(true);
  dense->setChunkCount(1);
  dense->appendData(*testing::makeEvent(OX_VALUE_TYPE_COMPLEX, 7, bytes));
  ComplexNode node(true);
  GridCounters counters;
  node.makeDataChunkResampled(dense.get(), counters, 1000, 1000, 0, 1, linear, replace, false, 0, 1, 0);
  EXPECT_TRUE(sameComplex(node.chunks()[0]->data[0], CoreComplex{1000, 2.5, -2.5}));
}

TEST(ScalarNodes, NewGridCellsAreDefaultRecords) {
  const auto integerSourceNode = sourceFrom<IntegerNode>("int_timed", 2);
  IntegerNode integer(true);
  GridCounters counters;
  // Three columns, the source covers none of them.
  integer.makeDataChunkResampled(integerSourceNode.get(), counters, 5000, 10, 0, 3, linear, replace, false, 0,
                                 1, 0);
  for (const auto& cell : integer.chunks()[0]->data) EXPECT_EQ(cell.value, 0);

  const auto complexSourceNode = sourceFrom<ComplexNode>("complex", 2);
  ComplexNode complex(true);
  GridCounters complexCounters;
  complex.makeDataChunkResampled(complexSourceNode.get(), complexCounters, 5000, 10, 0, 3, linear, replace,
                                 false, 0, 1, 0);
  for (const auto& cell : complex.chunks()[0]->data) EXPECT_TRUE(sameComplex(cell, CoreComplex()));
}

// A count whose records would not fit the value area is refused before
// anything is read, whichever road the container takes.
TEST(ScalarNodes, CountsBeyondTheValueAreaAreRefused) {
  struct Case {
    std::shared_ptr<OxNode> node;
    uint32_t valueType;
    uint32_t count;
  };
  auto equisampled = std::make_shared<IntegerNode>(true);
  equisampled->setEquisampled(true);
  const Case cases[] = {
      {std::make_shared<IntegerNode>(true), OX_VALUE_TYPE_INTEGER, OX_EVENT_DATA_SIZE / 16 + 1},
      {std::make_shared<IntegerNode>(true), OX_VALUE_TYPE_INTEGER_UNTIMED, OX_EVENT_DATA_SIZE / 8 + 1},
      {equisampled, OX_VALUE_TYPE_INTEGER, 0xFFFFFFFFu},
      // Any value type is read as 24-byte complex records.
      {std::make_shared<ComplexNode>(true), OX_VALUE_TYPE_DOUBLE, OX_EVENT_DATA_SIZE / 24 + 1},
      {std::make_shared<oxData<CoreDemodSample>>(true), OX_VALUE_TYPE_DEMOD_SAMPLE,
       OX_EVENT_DATA_SIZE / 64 + 1},
      {std::make_shared<oxData<CoreDouble>>(true), OX_VALUE_TYPE_DOUBLE, OX_EVENT_DATA_SIZE / 16 + 1},
  };
  for (const auto& c : cases) {
    c.node->setChunkCount(1);
    auto event = testing::makeEvent(c.valueType, c.count, {}, "/DEV1/BIG");
    EXPECT_THAT(testing::thrownBy<OXException>([&] { c.node->appendData(*event); }),
                testing::Threw<OXException>(0x8000, ::testing::HasSubstr("'/DEV1/BIG'")))
        << "value type " << c.valueType << " count " << c.count;
    EXPECT_TRUE(c.node->isDataEmpty()) << c.valueType;
  }
  // The largest count that fits is read whole.
  auto fits = std::make_shared<IntegerNode>(true);
  fits->setChunkCount(1);
  fits->appendData(*testing::makeEvent(OX_VALUE_TYPE_INTEGER, OX_EVENT_DATA_SIZE / 16, {}));
  EXPECT_EQ(fits->chunks()[0]->data.size(), OX_EVENT_DATA_SIZE / 16);
}

}  // namespace
}  // namespace orvex
