/*
 * Checks a container of interleaved samples with one marker byte per sample and one combined
 * marker byte per channel. Constructors, append and appendSignal must keep these lists and the
 * length, counted in frames of one sample per channel, in step. A placeholder carries only a
 * length and channel markers until its zeros are needed. Input that would break this layout has to
 * throw.
 */
#include "oxAWG/oxAWGCompilerLib/Signal.hpp"

#include "utils/exceptions/exceptions.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace orvex::awg {
namespace {

using ::testing::ElementsAre;
using Bytes = std::vector<uint8_t>;

// The sample's position picks the channel: with two channels, markers 1 and 0 go to channel 0 and
// 2 and 4 to channel 1. Channel markers are combined by OR, giving 1 and 2 | 4 = 6, and four
// samples make two frames.
TEST(Signal, AppendsIntoTheChannelOfEachSampleAndCountsFrames) {
  Signal signal(uint64_t{5}, Bytes{0, 0});
  EXPECT_EQ(signal.channels, 2);
  EXPECT_EQ(signal.length, 5u);  // until the first append
  signal.append(1, 0.1);
  signal.append(2, 0.2);
  signal.append(0, 0.3);
  signal.append(4, 0.4);
  EXPECT_THAT(signal.samples, ElementsAre(0.1, 0.2, 0.3, 0.4));
  EXPECT_THAT(signal.markers, ElementsAre(1, 2, 0, 4));
  EXPECT_THAT(signal.channelMarkers, ElementsAre(1, 6));
  EXPECT_EQ(signal.length, 2u);
}

TEST(Signal, CapacityConstructorReadsItsCapacityUntilTheFirstAppend) {
  Signal signal(std::size_t{100});
  EXPECT_EQ(signal.length, 100u);
  EXPECT_TRUE(signal.samples.empty());
  signal.append(0, 0.5);
  EXPECT_EQ(signal.length, 1u);
  EXPECT_EQ(signal.channels, 1);
}

TEST(Signal, ConstructorsSetTheirFields) {
  // The arguments are sample count, marker, channel count and value.
  const Signal repeated(std::size_t{3}, uint8_t{1}, uint16_t{1}, 0.5);
  EXPECT_THAT(repeated.samples, ElementsAre(0.5, 0.5, 0.5));
  EXPECT_THAT(repeated.markers, ElementsAre(1, 1, 1));
  EXPECT_THAT(repeated.channelMarkers, ElementsAre(1));
  EXPECT_EQ(repeated.length, 3u);

  const Signal plain(std::vector<double>{1, 2, 3, 4, 5}, uint16_t{2});
  EXPECT_THAT(plain.markers, ElementsAre(0, 0, 0, 0, 0));
  EXPECT_THAT(plain.channelMarkers, ElementsAre(0, 0));
  EXPECT_EQ(plain.length, 2u);  // integer division

  const Signal data({1, 2, 3, 4, 5, 6}, Bytes{1, 0, 2, 0, 0, 0}, Bytes{1, 2, 0});
  EXPECT_EQ(data.channels, 3);
  EXPECT_EQ(data.length, 2u);
  EXPECT_FALSE(data.placeholder);
}

// Filling writes 7 frames x 2 channels = 14 zeros. Channel marker 3 stays although each sample
// marker is 0, and so does the placeholder flag.
TEST(Signal, PlaceholderReadsAsZerosAndKeepsItsChannelMarkers) {
  Signal signal = Signal::makePlaceholder(7, Bytes{0, 3});
  EXPECT_EQ(signal.channels, 2);
  EXPECT_EQ(signal.length, 7u);
  EXPECT_TRUE(signal.samples.empty());
  signal.fillPlaceholder();
  EXPECT_EQ(signal.samples, std::vector<double>(14, 0.0));
  EXPECT_EQ(signal.markers, Bytes(14, 0));
  EXPECT_THAT(signal.channelMarkers, ElementsAre(0, 3));
  EXPECT_TRUE(signal.placeholder);

  // The copy keeps the flag.
  EXPECT_TRUE(Signal(signal).placeholder);
}

TEST(Signal, AppendSignalJoinsDataAndPlaceholdersAndIgnoresEmptyOnes) {
  Signal signal({0.1, 0.2}, Bytes{1, 2}, Bytes{1, 2});
  Signal empty({9, 9}, Bytes{3, 3}, Bytes{3, 3});
  // The length decides whether a signal counts as empty, not its sample list.
  empty.length = 0;  // holds samples but stands for none
  signal.appendSignal(empty);
  EXPECT_THAT(signal.samples, ElementsAre(0.1, 0.2));
  EXPECT_THAT(signal.channelMarkers, ElementsAre(1, 2));

  signal.appendSignal(Signal({0.3, 0.4}, Bytes{0, 1}, Bytes{0, 1}));
  EXPECT_THAT(signal.samples, ElementsAre(0.1, 0.2, 0.3, 0.4));
  EXPECT_THAT(signal.channelMarkers, ElementsAre(1, 3));
  EXPECT_EQ(signal.length, 2u);

  const Signal placeholder = Signal::makePlaceholder(2, Bytes{4, 0});
  // The placeholder's 2 frames become four zeros, while its channel markers are still merged: 1 |
  // 4 = 5 and 3 | 0 = 3.
  signal.appendSignal(placeholder);
  EXPECT_THAT(signal.samples, ElementsAre(0.1, 0.2, 0.3, 0.4, 0, 0, 0, 0));
  EXPECT_THAT(signal.markers, ElementsAre(1, 2, 0, 1, 0, 0, 0, 0));
  EXPECT_THAT(signal.channelMarkers, ElementsAre(5, 3));
  EXPECT_EQ(signal.length, 4u);
}

// Operations that divide by the channel count refuse a signal without one
// instead of dividing by zero.
TEST(Signal, RefusesSignalsWithoutChannels) {
  EXPECT_THROW(Signal(std::vector<double>{1.0}, uint16_t{0}), OXAWGCompilerException);
  EXPECT_THROW(Signal(std::size_t{2}, uint8_t{0}, uint16_t{0}, 1.0), OXAWGCompilerException);
  EXPECT_THROW(Signal({1.0}, Bytes{0}, Bytes{}), OXAWGCompilerException);
  // 65536 channel entries wrap the 16-bit count to 0.
  EXPECT_THROW(Signal({1.0}, Bytes{0}, Bytes(65536, 0)), OXAWGCompilerException);

  // A placeholder without channels can be built; only the append throws, and it must do so before
  // storing the sample.
  Signal noChannels = Signal::makePlaceholder(3, Bytes{});
  EXPECT_THROW(noChannels.append(0, 1.0), OXAWGCompilerException);
  EXPECT_TRUE(noChannels.samples.empty());
  Signal empty;
  EXPECT_THROW(empty.appendSignal(Signal({1.0}, uint16_t{1})), OXAWGCompilerException);
}

TEST(Signal, RefusesMarkerListsThatDoNotMatchTheSamples) {
  // Two samples with one marker are refused, since the lists are read side by side.
  EXPECT_THROW(Signal({1.0, 2.0}, Bytes{0}, Bytes{0}), OXAWGCompilerException);
}

}  // namespace
}  // namespace orvex::awg
