// Module events: the block layout per node type, block sizes, reuse and
// growth, and the refusals that leave the caller's event alone.

#include "api/common/module_event.hpp"

#include "oxInterface/oxCore/nodedata/OxData.hpp"
#include "oxInterface/oxCore/nodedata/OxDataAuxDio.hpp"
#include "oxInterface/oxCore/nodedata/OxDataByteArray.hpp"
#include "oxInterface/oxCore/nodedata/OxDataTreeChange.hpp"
#include "oxInterface/oxCore/nodedata/PointerRepository.hpp"
#include "oxInterface/oxCore/nodedata/VectorDataNodes.hpp"
#include "oxInterface/oxCore/nodedata/WaveNodes.hpp"
#include "oxInterface/oxCore/signals/CoreAdvisorWave.hpp"
#include "oxInterface/oxCore/signals/CorePwaWave.hpp"
#include "oxInterface/oxCore/signals/CoreScopeWave.hpp"
#include "oxInterface/oxCore/signals/CoreSpectrumWave.hpp"
#include "oxInterface/oxCore/signals/CoreSweeperWave.hpp"
#include "oxInterface/oxCore/signals/CoreVectorData.hpp"
#include "support/thrown.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace orvex {
namespace {

// Builds a node with one chunk per inner vector. The first chunk goes in through the constructor,
// later ones are appended, and lastTimestamp reaches the first chunk alone. An empty outer vector
// gives a null node.
template <class T>
std::shared_ptr<OxNode> makeNode(bool timestamped, const std::vector<std::vector<T>>& chunks,
                                 uint64_t lastTimestamp = 0) {
  std::shared_ptr<oxData<T>> node;
  for (const auto& samples : chunks) {
    typename oxData<T>::Chunk chunk;
    chunk.data = samples;
    chunk.timing.lastTimestamp = lastTimestamp;
    chunk.header->name = "chunk";
    if (!node) {
      node = std::make_shared<oxData<T>>(timestamped, chunk);
    } else {
      // The chunk has to be appended first, since back() then refers to the new one that the next
      // lines fill.
      node->growBy(1);
      node->chunks().back()->data = samples;
      node->chunks().back()->header->name = "chunk";
    }
  }
  return node;
}

// Reads a value at a byte offset from the start of the value area, not of the event. Copying the
// bytes avoids alignment and aliasing trouble at arbitrary offsets.
template <class V>
V valueAt(const OXModuleEvent* event, std::size_t offset) {
  V value;
  std::memcpy(&value, static_cast<const uint8_t*>(event->value) + offset, sizeof value);
  return value;
}

// Keeps one event and its repository across fill calls, so a second fill hands the earlier event
// back in. That is what makes reuse, growth and refusals observable.
class ModuleEvents : public ::testing::Test {
 protected:
  OXModuleEvent* fill(const std::shared_ptr<OxNode>& node, uint64_t index = 0,
                      const std::string& path = "/r") {
    // The event goes in by address because the call may replace the block. A null pointer asks for
    // a new one.
    fillModuleEvent({path, node}, index, &event_, blocks_);
    return event_;
  }
  PointerRepository blocks_;
  OXModuleEvent* event_ = nullptr;
};

// Block sizes follow from the value bytes plus the 472 bytes in front of them, rounded up to a
// power of two of at least 1024. 100 timed doubles take 1600 + 472 = 2072 bytes and get 4096;
// untimed they take 800 + 472 = 1272 and get 2048.
TEST_F(ModuleEvents, LayoutAndBlockSizePerNodeType) {
  std::vector<CoreDouble> doubles;
  // Time and value both depend on i, so reading sample 1 (1001 and 0.5) also proves the distance
  // between samples.
  for (int i = 0; i < 100; ++i) doubles.emplace_back(uint64_t(1000 + i), 0.5 * i);
  CoreDioSample dio;
  dio.timestamp = 7;
  dio.bits = 0xABCD;
  CoreTreeChange change;
  change.timestamp = 9;
  change.action = 2;
  change.name = std::string(40, 'n');
  CoreSweeperWave sweep(1, 3, 0, 0, 0);
  sweep.setTimestamp(77);
  CoreAdvisorWave advisor(0, 0, {1, 2}, {3, 4}, {5, 6});
  advisor.sampleCount = 2;
  CorePwaWave pwa;
  pwa.timestamp = 11;
  pwa.frequency = 2.5;
  pwa.bins.resize(2);
  pwa.bins[1].countBin = 9;
  CoreScopeWave scope;
  scope.sampleFormat = 2;
  scope.totalSegments = 4;
  scope.samplesFloat.assign({1.5f, 2.5f, 3.5f});
  CoreSpectrumWave spectrum(1, 3);
  spectrum.header.timestamp = 21;
  spectrum.getSignal("r")[2] = 8.0;
  struct Case {
    const char* name;
    std::shared_ptr<OxNode> node;
    uint32_t valueType;
    uint32_t count;
    uint64_t blockSize;
    std::function<void(const OXModuleEvent*)> check;
  };
  const std::vector<Case> cases = {
      {"timed doubles", makeNode<CoreDouble>(true, {doubles}), 32, 100, 4096,
       [](const OXModuleEvent* e) {
         // A timed double takes 16 bytes, time first, so sample 1 begins at 16 and its value at
         // 24.
         EXPECT_EQ(valueAt<uint64_t>(e, 16), 1001u);
         EXPECT_EQ(valueAt<double>(e, 24), 0.5);
       }},
      {"untimed doubles", makeNode<CoreDouble>(false, {doubles}), 1, 100, 2048,
       [](const OXModuleEvent* e) { EXPECT_EQ(valueAt<double>(e, 8), 0.5); }},
      {"untimed text", makeNode<std::string>(false, {{std::string("abc")}}), 7, 1, 1024,
       [](const OXModuleEvent* e) {
         // Text is stored as a 32-bit length followed by the characters.
         EXPECT_EQ(valueAt<uint32_t>(e, 0), 3u);
         EXPECT_EQ(std::memcmp(static_cast<const char*>(e->value) + 4, "abc", 3), 0);
       }},
      {"timed text", makeNode<std::string>(true, {{std::string("ab\0cd", 5)}}, 55), 38, 1, 1024,
       [](const OXModuleEvent* e) {
         // A string carries no time of its own, so the chunk's last timestamp, 55, is stored in
         // front of the length.
         EXPECT_EQ(valueAt<uint64_t>(e, 0), 55u);
         EXPECT_EQ(valueAt<uint32_t>(e, 8), 5u);
         // The length stays 5, but the characters after the embedded NUL read back as zeros.
         EXPECT_EQ(std::memcmp(static_cast<const char*>(e->value) + 12, "ab\0\0\0", 5), 0);
       }},
      {"dio", makeNode<CoreDioSample>(false, {{dio}}), 6, 1, 1024,
       [](const OXModuleEvent* e) {
         EXPECT_EQ(valueAt<uint32_t>(e, 8), 0xABCDu);
         EXPECT_EQ(valueAt<uint32_t>(e, 12), 0u);
       }},
      {"tree change", makeNode<CoreTreeChange>(true, {{change}}), 48, 1, 1024,
       [](const OXModuleEvent* e) {
         EXPECT_EQ(valueAt<uint32_t>(e, 8), 2u);
         // The 40-character name is cut to 31 characters and a terminator.
         EXPECT_EQ(std::string(static_cast<const char*>(e->value) + 12), std::string(31, 'n'));
       }},
      {"sweeper layout 1", makeNode<CoreSweeperWave>(false, {{sweep}}), 64, 1, 2048,
       [](const OXModuleEvent* e) {
         EXPECT_EQ(valueAt<uint64_t>(e, 0), 77u);
         // The number of points is stored inside the value, while the event's own count is 1 for
         // the whole wave.
         EXPECT_EQ(valueAt<uint64_t>(e, 8), 3u);
       }},
      {"advisor", makeNode<CoreAdvisorWave>(false, {{advisor}}), 66, 1, 1024,
       [](const OXModuleEvent* e) {
         EXPECT_EQ(valueAt<uint64_t>(e, 8), 2u);
         // The signals are interleaved by point. After 32 bytes of header, point 0 holds 1, 3, 5
         // and point 1 holds 2, 4, 6, so 24 bytes for point 0 and 8 for the first field lead to
         // 4.0.
         EXPECT_EQ(valueAt<double>(e, 32 + 24 + 8), 4.0);
       }},
      {"pwa", makeNode<CorePwaWave>(false, {{pwa}}), 8, 1, 1024,
       [](const OXModuleEvent* e) {
         EXPECT_EQ(valueAt<uint32_t>(e, 28), 2u);
         EXPECT_EQ(valueAt<double>(e, 32), 2.5);
         // 48 bytes of header, one 32-byte bin, then 24 bytes into the second bin.
         EXPECT_EQ(valueAt<uint32_t>(e, 48 + 32 + 24), 9u);
       }},
      {"scope floats", makeNode<CoreScopeWave>(true, {{scope}}), 36, 1, 1024,
       [](const OXModuleEvent* e) {
         EXPECT_EQ(valueAt<uint8_t>(e, 83), 2u);
         EXPECT_EQ(valueAt<uint32_t>(e, 120), 4u);
         // The samples begin at 376 and are 4 bytes wide, so this is the second one.
         EXPECT_EQ(valueAt<float>(e, 376 + 4), 2.5f);
       }},
      {"spectrum", makeNode<CoreSpectrumWave>(false, {{spectrum}}), 65, 1, 1024,
       [](const OXModuleEvent* e) {
         EXPECT_EQ(valueAt<uint64_t>(e, 0), 21u);
         EXPECT_EQ(valueAt<uint64_t>(e, 8), 3u);
         // 88 bytes of header, two 40-byte points, then 32 bytes into the third point, where the
         // "r" signal is kept.
         EXPECT_EQ(valueAt<double>(e, 88 + 2 * 40 + 32), 8.0);
       }},
      {"no data", std::make_shared<OxNodeNone>(), 0, 0, 1024, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh repository and a null event for each case keep a larger block from an earlier case
    // from being reused, which would hide the size being tested.
    PointerRepository blocks;
    OXModuleEvent* event = nullptr;
    fillModuleEvent({"/some/path", c.node}, 0, &event, blocks);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event->valueType, c.valueType);
    EXPECT_EQ(event->count, c.count);
    EXPECT_EQ(event->allocatedSize, c.blockSize);
    // Both pointers lead into the event's own block, the header record at 288 and the values at
    // 472. A bytewise copy of the event would still point into the old block.
    EXPECT_EQ(reinterpret_cast<uint8_t*>(event->header), reinterpret_cast<uint8_t*>(event) + 288);
    EXPECT_EQ(static_cast<uint8_t*>(event->value), reinterpret_cast<uint8_t*>(event) + 472);
    EXPECT_STREQ(reinterpret_cast<const char*>(event->path), "/some/path");
    // The case without data has no values to look at and leaves its check empty.
    if (c.check) c.check(event);
    blocks.deallocate(event);
  }
}

TEST_F(ModuleEvents, SweeperLayoutOneOfThreePointsNeeds728Bytes) {
  CoreSweeperWave sweep(1, 3, 0, 0, 0);
  fill(makeNode<CoreSweeperWave>(false, {{sweep}}));
  // 728 value bytes and the 472 in front make 1200, so 2048 is needed.
  EXPECT_EQ(moduleEventBlockSize(32 + 3 * 232), 2048u);
  // 552 + 472 is exactly 1024, and one byte more moves to the next size.
  EXPECT_EQ(moduleEventBlockSize(552), 1024u);
  EXPECT_EQ(moduleEventBlockSize(553), 2048u);
}

TEST_F(ModuleEvents, ReusedWhileLargeEnoughReplacedWhenGrowing) {
  std::vector<CoreDouble> few(10, CoreDouble(1, 1.0));
  std::vector<CoreDouble> many(1000, CoreDouble(2, 2.0));
  // Ten timed samples need 160 + 472 = 632 bytes, so the first two chunks fit a block of 1024. A
  // thousand need 16472, just above 16384, and get 32768.
  const auto node = makeNode<CoreDouble>(true, {few, few, many});
  OXModuleEvent* first = fill(node, 0);
  // Leaves a mark in the header record, so that a reused block with stale fields would be noticed.
  first->header->gridRows = 99;
  EXPECT_EQ(fill(node, 1), first);
  EXPECT_EQ(event_->count, 10u);
  EXPECT_EQ(event_->header->gridRows, 0u) << "the chunk header record is filled anew";
  EXPECT_STREQ(event_->header->name, "chunk");
  OXModuleEvent* grown = fill(node, 2);
  EXPECT_EQ(grown->count, 1000u);
  EXPECT_EQ(grown->allocatedSize, 32768u);
  EXPECT_TRUE(blocks_.contains(grown));
  // The allocator may hand out the old address again. The pointer is then rightly known to the
  // repository, so null is looked up instead.
  EXPECT_FALSE(blocks_.contains(first == grown ? nullptr : first));
}

TEST_F(ModuleEvents, LongPathsAreCutAndTerminated) {
  // 300 characters do not fit the path field, which keeps 255 and the terminator.
  fill(makeNode<CoreInteger>(false, {{CoreInteger(5)}}), 0, std::string(300, 'p'));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(event_->path)), std::string(255, 'p'));
  EXPECT_EQ(event_->valueType, 2u);
}

TEST_F(ModuleEvents, RefusalsLeaveTheCallersEventAsItWas) {
  const auto doubles = makeNode<CoreDouble>(false, {{CoreDouble(1.0)}});
  // This event, an untimed double of value type 1, is the reference that the refusals below must
  // leave in place.
  OXModuleEvent* event = fill(doubles);
  CoreVectorData vector(std::vector<double>{1, 2});
  const std::vector<std::pair<const char*, std::shared_ptr<OxNode>>> commandRefusals = {
      {"index past the chunks", doubles},
      {"node without chunks", std::make_shared<oxData<CoreDouble>>(false)},
      {"vector data", makeNode<CoreVectorData>(false, {{vector}})},
      {"wave without one sample", makeNode<CoreAdvisorWave>(false, {{CoreAdvisorWave(), CoreAdvisorWave()}})},
  };
  for (const auto& [name, node] : commandRefusals) {
    SCOPED_TRACE(name);
    // Just the first row shares the doubles node, so it alone asks for index 1, one past that
    // node's single chunk. The other rows are refused at index 0.
    EXPECT_THROW(fillModuleEvent({"/r", node}, node == doubles ? 1 : 0, &event_, blocks_),
                 ApiCommandException);
    EXPECT_EQ(event_, event);
    // The pointer alone would not show a block that was partly overwritten before the refusal.
    EXPECT_EQ(event_->valueType, 1u);
  }
  // A wave whose signal holds fewer values than its point count.
  CoreAdvisorWave shortWave(0, 0, {1}, {2}, {3});
  // Claims two points while each signal holds one value, so filling the block would read past the
  // signals.
  shortWave.sampleCount = 2;
  EXPECT_THROW(fill(makeNode<CoreAdvisorWave>(false, {{shortWave}})), ApiCommandException);
  EXPECT_EQ(event_, event);

  CoreSweeperWave trq(1, 1, 0, 0, 0);
  // This sample format is refused with another exception type than the cases above, and with a
  // fixed text.
  trq.header.sampleformat = 3;
  EXPECT_THAT(testing::thrownBy<OXAPIException>([&] { fill(makeNode<CoreSweeperWave>(false, {{trq}})); }),
              testing::Threw<OXAPIException>("Unsupported conversion of TRQ demodulator data."));
  CoreScopeWave badFormat;
  badFormat.sampleFormat = 3;
  EXPECT_THROW(fill(makeNode<CoreScopeWave>(true, {{badFormat}})), ApiCommandException);
  EXPECT_EQ(event_, event);

  OXModuleEvent* foreign = event;
  PointerRepository other;
  // The event belongs to blocks_, so a different repository refuses it, and the caller keeps the
  // pointer.
  EXPECT_THROW(fillModuleEvent({"/r", doubles}, 0, &foreign, other), std::bad_alloc);
  EXPECT_EQ(foreign, event);
}

}  // namespace
}  // namespace orvex
