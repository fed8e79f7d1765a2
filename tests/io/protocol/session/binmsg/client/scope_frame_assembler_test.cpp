#include "io/protocol/session/binmsg/client/scope_frame_assembler.hpp"

#include "simserver/sim_streams.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <memory>

namespace orvex::binmsg {
namespace {

using session_protocol::SessionRawSequence;
using simserver::ScopeShotSpec;
using simserver::scopePacketPayload;
using simserver::scopeSampleValue;

const std::string kPath = "/dev1/scopes/0/wave";

template <class T>
T at(const OXEvent& event, std::size_t offset) {
  T value;
  std::memcpy(&value, event.data + offset, sizeof value);
  return value;
}

// Drives an assembler as the connection's poll does: packets are appended to
// a receive queue and walked with a poll cursor.
class ScopeFixture {
 public:
  explicit ScopeFixture(uint32_t apiLevel = 6) : assembler_(queue_, tracker_, kPath, apiLevel) {}

  void push(std::vector<uint8_t> payload) {
    payloads_.push_back(std::move(payload));
    const auto& p = payloads_.back();
    queue_.emplace_back(15, static_cast<uint32_t>(p.size()), 0, p.data(), std::string(), 0, 0, sequence_++);
  }
  void push(const ScopeShotSpec& spec) { push(scopePacketPayload(kPath, spec)); }

  // One poll pass: true when the event was filled. A pass that keeps
  // retaking a packet handed back fails instead of hanging.
  bool poll() {
    int visits = 0;
    while (cursor_.hasMore(queue_.size())) {
      auto& message = queue_[cursor_.position()];
      cursor_.advance();
      if (!message.isAvailable()) continue;
      if (++visits > kVisitsPerPass) {
        ADD_FAILURE() << "the pass retakes a packet without end";
        return false;
      }
      if (assembler_.processMessage(*event, cursor_)) return true;
    }
    return assembler_.flushOnTimeout(*event);
  }

  const SessionRawSequence& message(std::size_t i) const { return queue_[i]; }
  std::unique_ptr<OXEvent> event = std::make_unique<OXEvent>();

 private:
  static constexpr int kVisitsPerPass = 10000;
  std::deque<std::vector<uint8_t>> payloads_;
  session_protocol::ReceiveQueue queue_;
  std::shared_ptr<TimeTracker> tracker_ = makeTimeTrackerShared();
  session_protocol::SequenceCursor cursor_;
  ScopeFrameAssembler assembler_;
  uint64_t sequence_ = 0;
};

ScopeShotSpec shot(uint32_t totalFrames, uint32_t firstFrame, uint32_t frames, uint32_t dwords = 256) {
  ScopeShotSpec spec;
  spec.totalFrames = totalFrames;
  spec.firstFrame = firstFrame;
  spec.frames = frames;
  spec.dwordsPerFrame = dwords;
  spec.length = totalFrames * dwords * 2;
  spec.triggerDistance = spec.length - 1;
  spec.lastTS = 1000000000;
  return spec;
}

int16_t sample(const OXEvent& event, std::size_t header, std::size_t i) {
  return at<int16_t>(event, header + 2 * i);
}

TEST(ScopeFrameAssembler, ShotInSeveralPacketsGivesOneEventAfterItsLastFrame) {
  ScopeFixture f;
  f.push(shot(3, 0, 1));
  EXPECT_FALSE(f.poll());
  f.push(shot(3, 1, 1));
  EXPECT_FALSE(f.poll());
  f.push(shot(3, 2, 1));
  ASSERT_TRUE(f.poll());
  const OXEvent& e = *f.event;
  EXPECT_EQ(e.valueType, 36u);
  EXPECT_STREQ(reinterpret_cast<const char*>(e.path), "/DEV1/SCOPES/0/WAVE");
  EXPECT_EQ(at<uint32_t>(e, 84), 1536u);
  EXPECT_EQ(e.data[80], 0) << "datatransfermode";
  EXPECT_EQ(e.data[81], 1) << "blockmarker";
  EXPECT_EQ(e.data[82], 0) << "flags";
  EXPECT_EQ(e.data[83], 4) << "sampleformat";
  EXPECT_EQ(at<uint64_t>(e, 8), 1000000000u - 1535) << "triggertimestamp";
  for (std::size_t k = 0; k < 1536; ++k) ASSERT_EQ(sample(e, 376, k), scopeSampleValue(k)) << k;
}

TEST(ScopeFrameAssembler, LostFirstFrameIsFilledWithZeros) {
  ScopeFixture f(4);
  f.push(shot(3, 1, 2));
  ASSERT_TRUE(f.poll());
  const OXEvent& e = *f.event;
  EXPECT_EQ(e.valueType, 35u);
  EXPECT_EQ(at<uint32_t>(e, 84), 1536u);
  EXPECT_EQ(e.data[82], 1) << "incomplete";
  for (std::size_t k = 0; k < 512; ++k) ASSERT_EQ(sample(e, 88, k), 0);
  for (std::size_t k = 512; k < 1536; ++k) ASSERT_EQ(sample(e, 88, k), scopeSampleValue(k)) << k;
}

TEST(ScopeFrameAssembler, ShotLongerThanAnEventComesInBlocks) {
  // 140 frames of 16384 samples exceed the 2,096,964 samples of one event.
  ScopeFixture f;
  for (uint32_t first = 0; first < 140; first += 10) f.push(shot(140, first, 10, 8192));
  ASSERT_TRUE(f.poll());
  EXPECT_EQ(at<uint32_t>(*f.event, 68), 0u) << "blocknumber";
  EXPECT_EQ(at<uint32_t>(*f.event, 84), 120u * 16384);
  EXPECT_EQ(f.event->data[80], 1);
  EXPECT_EQ(f.event->data[81], 0);
  ASSERT_TRUE(f.poll());
  EXPECT_EQ(at<uint32_t>(*f.event, 68), 1u);
  EXPECT_EQ(at<uint32_t>(*f.event, 84), 20u * 16384);
  EXPECT_EQ(f.event->data[81], 1);
  EXPECT_EQ(sample(*f.event, 376, 0), scopeSampleValue(120u * 16384));
  EXPECT_FALSE(f.poll());
}

TEST(ScopeFrameAssembler, OnlyTheLastBlockOfAPaddedShotEndsIt) {
  // The trigger 1023 samples before the shot's last: 1024 samples taken,
  // zeros after them up to the requested length, over more than one event.
  // The zeros go out when the next shot's first packet arrives.
  ScopeFixture f;
  std::vector<uint32_t> markers, modes;
  uint64_t samples = 0;
  const auto take = [&] {
    while (f.poll()) {
      ASSERT_EQ(at<uint32_t>(*f.event, 60), 1u) << "sequence";
      markers.push_back(f.event->data[81]);
      modes.push_back(f.event->data[80]);
      samples += at<uint32_t>(*f.event, 84);
      EXPECT_EQ(at<uint64_t>(*f.event, 72), 140u * 16384) << "totalsamples";
    }
  };
  for (uint32_t first = 0; first < 140; first += 10) {
    ScopeShotSpec s = shot(140, first, 10, 8192);
    s.triggerDistance = 1023;
    f.push(s);
    take();
  }
  ScopeShotSpec next = shot(140, 0, 10, 8192);
  next.sequence = 2;
  next.triggerDistance = 1023;
  f.push(next);
  take();
  EXPECT_EQ(samples, 140u * 16384);
  EXPECT_EQ(markers, (std::vector<uint32_t>{0, 0, 1}));
  EXPECT_EQ(modes, (std::vector<uint32_t>{1, 1, 1}));
}

TEST(ScopeFrameAssembler, LevelOneDeliversAShotsFirstBlockOnly) {
  ScopeFixture f(1);
  for (uint32_t first = 0; first < 140; first += 10) f.push(shot(140, first, 10, 8192));
  ASSERT_TRUE(f.poll());
  EXPECT_EQ(at<uint32_t>(*f.event, 20), 120u * 16384) << "sample count";
  EXPECT_FALSE(f.poll()) << "the second block is discarded";
  for (std::size_t i = 0; i < 14; ++i) EXPECT_TRUE(f.message(i).isConsumed()) << i;
}

TEST(ScopeFrameAssembler, LevelOneKeepsTheFirstChannelOnly) {
  ScopeFixture f(1);
  ScopeShotSpec spec = shot(2, 0, 2);
  spec.bothChannels = true;
  spec.length = 512;
  spec.triggerDistance = 511;
  f.push(spec);
  ASSERT_TRUE(f.poll());
  EXPECT_EQ(f.event->valueType, 4u);
  EXPECT_EQ(at<uint32_t>(*f.event, 20), 512u);
  for (std::size_t i = 0; i < 512; ++i) ASSERT_EQ(sample(*f.event, 24, i), scopeSampleValue(2 * i)) << i;
}

// A packet whose last frame claims a number far beyond the shot would ask
// every block for more samples than it holds, and every poll would take it
// again: it is refused, and the shot after it comes through.
TEST(ScopeFrameAssembler, PacketWhoseFrameNumbersOverrunTheShotIsRefused) {
  ScopeFixture f;
  std::vector<uint8_t> corrupt = scopePacketPayload(kPath, shot(3, 0, 2));
  const std::size_t frameSize = 52 + 256 * 4;
  const std::size_t lastFrame = corrupt.size() - frameSize;
  corrupt[lastFrame + 8] = 0xFF;  // frame number 0xFBFFFF in the low 24 bits
  corrupt[lastFrame + 9] = 0xFF;
  corrupt[lastFrame + 10] = 0xFB;
  f.push(std::move(corrupt));
  EXPECT_FALSE(f.poll());
  EXPECT_TRUE(f.message(0).isConsumed());
  ScopeShotSpec next = shot(2, 0, 2);
  next.sequence = 2;
  f.push(next);
  // The shot the refused packet began is closed with its zeros, then the
  // next one is handed out whole.
  ASSERT_TRUE(f.poll());
  EXPECT_EQ(at<uint32_t>(*f.event, 84), 1536u);
  ASSERT_TRUE(f.poll());
  EXPECT_EQ(at<uint32_t>(*f.event, 84), 1024u);
  for (std::size_t k = 0; k < 1024; ++k) ASSERT_EQ(sample(*f.event, 376, k), scopeSampleValue(k)) << k;
}

// The same for continuous frames, whose counter runs on from shot to shot.
TEST(ScopeFrameAssembler, ContinuousPacketWhoseFrameNumbersOverrunABlockIsRefused) {
  ScopeFixture f;
  std::vector<uint8_t> corrupt = scopePacketPayload(kPath, shot(1, 0, 2));
  const std::size_t lastFrame = corrupt.size() - (52 + 256 * 4);
  corrupt[lastFrame + 8] = 0x00;  // frame number 0x010100: far more frames than a block takes
  corrupt[lastFrame + 9] = 0x01;
  corrupt[lastFrame + 10] = 0x01;
  f.push(std::move(corrupt));
  EXPECT_FALSE(f.poll());
  EXPECT_TRUE(f.message(0).isConsumed());
}

// Continuous frames with a pre-trigger that asks for nearly a block of
// leading zeros per channel: with the frame's 32 samples they fill one event
// at levels 1 and 4, and overrun one at level 6, where the zeros go out first
// and the frame follows in the next block of the same shot, once.
TEST(ScopeFrameAssembler, LeadingZerosOfContinuousFramesComeOnceBeforeTheSamples) {
  ScopeShotSpec spec = shot(0, 0, 1, 16);
  spec.bothChannels = true;
  spec.length = 2000000;
  spec.preTrigger = 1048478;
  spec.lastTS = 1000000;
  spec.triggerDistance = 0;
  const std::size_t zeros = 2 * 1048478;
  struct Case {
    uint32_t apiLevel;
    std::size_t header;
    std::size_t countAt;
    std::vector<uint32_t> counts;  // samples per channel of each event
  };
  const Case cases[] = {
      {1, 24, 20, {1048478 + 16}},
      {4, 88, 84, {1048478 + 16}},
      {6, 376, 84, {1048478, 16}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.apiLevel);
    ScopeFixture f(c.apiLevel);
    f.push(spec);
    std::size_t slot = 0;  // interleaved slot of the shot, both channels
    for (const uint32_t count : c.counts) {
      ASSERT_TRUE(f.poll());
      ASSERT_EQ(at<uint32_t>(*f.event, c.countAt), count);
      // Level 1 keeps the first channel only: every second slot.
      const std::size_t stride = c.apiLevel == 1 ? 2 : 1;
      const std::size_t slots = c.apiLevel == 1 ? count : 2 * std::size_t{count};
      for (std::size_t i = 0; i < slots; ++i, slot += stride) {
        const int16_t expected = slot < zeros ? 0 : static_cast<int16_t>(scopeSampleValue(slot - zeros));
        ASSERT_EQ(sample(*f.event, c.header, i), expected) << i;
      }
    }
    EXPECT_EQ(slot, zeros + 32);
    EXPECT_FALSE(f.poll());
    EXPECT_TRUE(f.message(0).isConsumed());
  }
}

// Two frames numbered 16,777,214 and 1 (the 24-bit counter wrapped) in a
// shot of 16,777,215 frames: the packet spans four frame numbers and waits
// for the rest of its shot rather than being retaken by every poll.
TEST(ScopeFrameAssembler, FrameCounterWrapInsideAShotWaitsForTheShot) {
  ScopeFixture f;
  ScopeShotSpec spec = shot(0xFFFFFF, 0xFFFFFE, 2, 16);
  spec.length = 16777280;
  spec.triggerDistance = 63;
  std::vector<uint8_t> packet = scopePacketPayload(kPath, spec);
  const std::size_t lastFrame = packet.size() - (52 + 16 * 4);
  packet[lastFrame + 8] = 1;  // frame number 1 in the low 24 bits
  packet[lastFrame + 9] = 0;
  packet[lastFrame + 10] = 0;
  f.push(std::move(packet));
  EXPECT_FALSE(f.poll());
  EXPECT_FALSE(f.poll());
  EXPECT_FALSE(f.message(0).isConsumed()) << "held for its block";
  // The next shot closes this one: its zeros for the skipped frames, then
  // frame 16,777,214; frame 1 breaks the counter and is dropped.
  ScopeShotSpec next = shot(2, 0, 2);
  next.sequence = 2;
  f.push(next);
  ASSERT_TRUE(f.poll());
  EXPECT_EQ(at<uint32_t>(*f.event, 84), 64u);
  EXPECT_EQ(f.event->data[82], 1) << "zero-filled";
  for (std::size_t k = 0; k < 32; ++k) ASSERT_EQ(sample(*f.event, 376, k), 0) << k;
  for (std::size_t k = 0; k < 32; ++k) {
    ASSERT_EQ(sample(*f.event, 376, 32 + k), static_cast<int16_t>(scopeSampleValue(0xFFFFFEull * 32 + k)))
        << k;
  }
  EXPECT_TRUE(f.message(0).isConsumed());
}

TEST(ScopeFrameAssembler, ContinuousFramesAreEmittedAtTheEndOfThePass) {
  ScopeFixture f;
  ScopeShotSpec spec = shot(1, 0, 1);
  spec.preTrigger = 512;  // the whole frame is wanted
  f.push(spec);
  spec.firstFrame = 1;
  f.push(spec);
  ASSERT_TRUE(f.poll());
  EXPECT_EQ(at<uint32_t>(*f.event, 84), 1024u);
  EXPECT_EQ(f.event->data[80], 3);
  EXPECT_EQ(f.event->data[81], 1);
}

TEST(ScopeFrameAssembler, MalformedPacketsAreDroppedWithoutReadingPastThem) {
  struct Case {
    const char* name;
    std::vector<uint8_t> payload;
  };
  auto truncated = scopePacketPayload(kPath, shot(2, 0, 2));
  truncated.resize(truncated.size() - 100);
  ScopeShotSpec oldForm = shot(2, 0, 2);
  oldForm.oldForm = true;
  oldForm.frameSizeOverride = 1077;
  ScopeShotSpec noFrames = shot(2, 0, 0);
  ScopeShotSpec shortFrame = shot(2, 0, 2);
  shortFrame.frameSizeOverride = 40;
  // Time stamps whose sample counts leave 64 bits.
  ScopeShotSpec twoChannelsAt2To63 = shot(2, 0, 2);
  twoChannelsAt2To63.bothChannels = true;
  twoChannelsAt2To63.lastTS = uint64_t{1} << 63;
  twoChannelsAt2To63.triggerDistance = twoChannelsAt2To63.lastTS;
  ScopeShotSpec lastAt2To64 = shot(2, 0, 2);
  lastAt2To64.lastTS = ~uint64_t{0};
  lastAt2To64.triggerDistance = lastAt2To64.lastTS;
  ScopeShotSpec roundedPast2To64 = lastAt2To64;
  roundedPast2To64.rate = 1;
  // Continuous frames whose pre-trigger asks for more zeros than a block
  // holds, before every packet of the stream; the frame announces 2,000,000
  // samples and carries 32.
  ScopeShotSpec zerosBeyondABlock = shot(0, 0, 1, 1000000);
  zerosBeyondABlock.frameSizeOverride = 52 + 64;
  zerosBeyondABlock.bothChannels = true;
  zerosBeyondABlock.length = 4294934528u;
  zerosBeyondABlock.preTrigger = 2621440;
  zerosBeyondABlock.triggerDistance = 0;
  const Case cases[] = {
      {"frames declared beyond the payload", truncated},
      {"old form with an illegal frame size", scopePacketPayload(kPath, oldForm)},
      {"no frames", scopePacketPayload(kPath, noFrames)},
      {"frames shorter than their header", scopePacketPayload(kPath, shortFrame)},
      {"first frame far beyond the shot's frame count", scopePacketPayload(kPath, shot(3, 0xFFFFFE, 1))},
      {"two channels, last sample 2^63 after the trigger", scopePacketPayload(kPath, twoChannelsAt2To63)},
      {"last sample 2^64 - 1 after the trigger", scopePacketPayload(kPath, lastAt2To64)},
      {"rounding carries past 2^64", scopePacketPayload(kPath, roundedPast2To64)},
      {"continuous frames with leading zeros beyond a block", scopePacketPayload(kPath, zerosBeyondABlock)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopeFixture f;
    f.push(c.payload);
    EXPECT_FALSE(f.poll());
    EXPECT_TRUE(f.message(0).isConsumed());
  }
}

TEST(ScopeFrameAssembler, FrameBeyondTheShotIsDroppedAndTheShotGoesOn) {
  ScopeFixture f;
  f.push(shot(3, 0, 1));
  EXPECT_FALSE(f.poll());
  f.push(shot(3, 4, 1));
  EXPECT_FALSE(f.poll());
  EXPECT_TRUE(f.message(1).isConsumed());
  f.push(shot(3, 1, 2));
  ASSERT_TRUE(f.poll());
  EXPECT_EQ(at<uint32_t>(*f.event, 84), 1536u);
  EXPECT_EQ(f.event->data[82], 0) << "nothing was zero-filled";
  for (std::size_t k = 0; k < 1536; ++k) ASSERT_EQ(sample(*f.event, 376, k), scopeSampleValue(k)) << k;
}

TEST(ScopeFrameAssembler, ShotFarLongerThanRequestedGivesTheRequestedSamplesOnce) {
  // 2^24 - 1 frames of 512 samples, 1000 of them wanted: the frames before
  // the last one are missing, and their zeros run to 2^33 samples.
  ScopeFixture f;
  ScopeShotSpec spec = shot(0xFFFFFF, 0xFFFFFE, 1);
  spec.length = 1000;
  spec.lastTS = uint64_t{1} << 40;
  spec.triggerDistance = uint64_t{0xFFFFFF} * 512 - 1;  // no sample skipped
  f.push(spec);
  ASSERT_TRUE(f.poll());
  EXPECT_EQ(at<uint32_t>(*f.event, 84), 1000u);
  EXPECT_EQ(f.event->data[82], 1) << "zero-filled";
  for (std::size_t k = 0; k < 1000; ++k) ASSERT_EQ(sample(*f.event, 376, k), 0) << k;
  EXPECT_FALSE(f.poll()) << "nothing beyond the requested length";
  EXPECT_TRUE(f.message(0).isConsumed());
}

TEST(ScopeFrameAssembler, FramesAnnouncingMoreSamplesThanTheyCarryStayInsideThem) {
  ScopeFixture f;
  ScopeShotSpec spec = shot(1, 0, 1);
  spec.preTrigger = 512;
  spec.frameSizeOverride = 52 + 512;  // half of the 1024 announced sample bytes
  f.push(spec);
  ASSERT_TRUE(f.poll());
  EXPECT_EQ(at<uint32_t>(*f.event, 84), 256u);
}

}  // namespace
}  // namespace orvex::binmsg
