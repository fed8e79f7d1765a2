/*
 * Checks that protocol frames are written and decoded byte for byte, with the golden frames as the
 * shared reference. Input reaches a StateEngine either through Feeder, which uses a new buffer for
 * each piece, or through AppendingBuffer, which extends one buffer in place for the holding mode.
 * Decoded records land in a ReceiveQueue, which expectGolden compares with the golden list.
 * Further tests cover malformed lengths, temporary buffers and the cursor that follows the queue's
 * front.
 */
#include "io/protocol/session/binmsg/framing/frame_header.hpp"
#include "io/protocol/session/binmsg/framing/state_engine.hpp"
#include "simserver/golden_frames.hpp"
#include "support/thrown.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>

namespace orvex::session_protocol {
namespace {

using simserver::golden::frames;

std::vector<uint8_t> concat(const std::vector<std::vector<uint8_t>>& parts) {
  std::vector<uint8_t> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Builds a frame whose length field need not match its contents, which the error cases depend on.
// The header is made for an empty payload, then bytes 4 to 7 are overwritten, low byte first.
// `length` counts the 12 header bytes too, so a 5-byte payload is declared as 17.
std::vector<uint8_t> frameBytes(uint16_t type, uint16_t tag, uint32_t length,
                                std::vector<uint8_t> rest = {}) {
  std::vector<uint8_t> bytes;
  FrameHeader::make(type, tag, 0).appendTo(bytes);
  bytes[4] = static_cast<uint8_t>(length);
  bytes[5] = static_cast<uint8_t>(length >> 8);
  bytes[6] = static_cast<uint8_t>(length >> 16);
  bytes[7] = static_cast<uint8_t>(length >> 24);
  bytes.insert(bytes.end(), rest.begin(), rest.end());
  return bytes;
}

// Feeds a byte stream to one engine, cut into read buffers at `cuts`. The
// buffers stay alive with the fixture because records point into them.
struct Feeder {
  StateEngine engine{32768};
  ReceiveQueue queue;
  std::vector<std::unique_ptr<ReceiveBuffer>> buffers;

  ReceiveBuffer& feed(const uint8_t* data, std::size_t size) {
    buffers.push_back(std::make_unique<ReceiveBuffer>());
    buffers.back()->assign(data, size);
    // The buffer's index serves as its id, so read buffers count up from 0 while temporary ones
    // are numbered from 32768. That lets a test tell from bufferId() where a payload lives.
    engine.process(*buffers.back(), queue, static_cast<uint16_t>(buffers.size() - 1));
    return *buffers.back();
  }
  // `cuts` are ascending offsets from the start of the stream, not piece sizes. The end of the
  // stream is added as the last cut, so 3012 bytes with cuts {1000, 2000} arrive as 1000, 1000 and
  // 1012 bytes.
  void feed(const std::vector<uint8_t>& bytes, std::vector<std::size_t> cuts = {}) {
    cuts.push_back(bytes.size());
    std::size_t at = 0;
    for (const std::size_t cut : cuts) {
      feed(bytes.data() + at, cut - at);
      at = cut;
    }
  }
};

// Needs a queue filled by a fresh engine, because sequence numbers must equal the index from 0. A
// failed ASSERT leaves this helper but not the test that called it.
void expectGolden(const ReceiveQueue& queue) {
  ASSERT_EQ(queue.size(), frames().size());
  for (std::size_t i = 0; i < queue.size(); ++i) {
    const auto& want = frames()[i];
    const auto& got = queue[i];
    SCOPED_TRACE(want.name);
    EXPECT_EQ(got.type(), want.type);
    EXPECT_EQ(got.tag(), want.tag);
    EXPECT_EQ(got.path(), want.path);
    EXPECT_EQ(got.sequence(), i);
    ASSERT_EQ(got.size(), want.data.size());
    if (want.data.empty()) {
      EXPECT_EQ(got.data(), nullptr);
    } else {
      EXPECT_EQ(std::vector<uint8_t>(got.data(), got.data() + got.size()), want.data);
    }
  }
}

TEST(FrameHeader, WritesTheGoldenBytes) {
  for (const auto& frame : frames()) {
    SCOPED_TRACE(frame.name);
    std::vector<uint8_t> payload;
    if (!frame.path.empty()) {
      payload.push_back(static_cast<uint8_t>(frame.path.size()));
      payload.push_back(static_cast<uint8_t>(frame.path.size() >> 8));
      payload.insert(payload.end(), frame.path.begin(), frame.path.end());
    }
    payload.insert(payload.end(), frame.data.begin(), frame.data.end());
    std::vector<uint8_t> bytes;
    FrameHeader::make(frame.type, frame.tag, payload.size()).appendTo(bytes);
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    EXPECT_EQ(bytes, frame.bytes);
  }
}

// The two lists together cover 0 to 54, while 100 and 65535 show that a number beyond them counts
// as carrying a path. An empty payload overrides the type.
TEST(FrameHeader, CarriesPathFollowsTheCatalogue) {
  const std::vector<uint16_t> withPath = {0,  2,  4,  5,  7,  8,  9,  11, 13, 17, 18,  19,   20,
                                          21, 26, 27, 28, 29, 30, 31, 33, 34, 35, 37,  39,   40,
                                          41, 42, 43, 44, 45, 46, 47, 48, 49, 54, 100, 65535};
  const std::vector<uint16_t> withoutPath = {1,  3,  6,  10, 12, 14, 15, 16, 22, 23,
                                             24, 25, 32, 36, 38, 50, 51, 52, 53};
  for (const uint16_t type : withPath) {
    EXPECT_TRUE(carriesPath(FrameHeader::make(type, 0, 4))) << type;
    EXPECT_FALSE(carriesPath(FrameHeader::make(type, 0, 0))) << type << " without payload";
  }
  for (const uint16_t type : withoutPath) EXPECT_FALSE(carriesPath(FrameHeader::make(type, 0, 4))) << type;
}

TEST(StateEngine, DecodesTheGoldenFrames) {
  std::vector<std::vector<uint8_t>> all;
  for (const auto& f : frames()) all.push_back(f.bytes);
  Feeder whole;
  whole.feed(concat(all));
  expectGolden(whole.queue);
}

TEST(StateEngine, AnySplitOfTheStreamDecodesTheSame) {
  std::vector<std::vector<uint8_t>> all;
  for (const auto& f : frames()) all.push_back(f.bytes);
  const auto stream = concat(all);
  // Cuts run from 1 to size - 1, so both pieces hold at least one byte. A fresh Feeder for each
  // cut makes the sequence numbers start at 0 again, as expectGolden requires.
  for (std::size_t cut = 1; cut < stream.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    Feeder split;
    split.feed(stream, {cut});
    expectGolden(split.queue);
  }
  std::vector<std::size_t> everyByte;
  for (std::size_t i = 1; i < stream.size(); ++i) everyByte.push_back(i);
  Feeder bytewise;
  bytewise.feed(stream, everyByte);
  expectGolden(bytewise.queue);
}

TEST(StateEngine, PayloadInsideOneBufferIsReferencedNotCopied) {
  const auto& value = frames()[6];  // a value message with data
  Feeder f;
  ReceiveBuffer& buffer = f.feed(value.bytes.data(), value.bytes.size());
  ASSERT_EQ(f.queue.size(), 1u);
  EXPECT_EQ(f.queue[0].data(), buffer.begin() + 12);
  EXPECT_EQ(f.queue[0].bufferId(), 0);
  EXPECT_EQ(buffer.count(), value.bytes.size()) << "kept for the record";
  EXPECT_EQ(buffer.cursor(), value.bytes.size());
}

TEST(StateEngine, PayloadSplitOverThreeBuffersArrivesOnceInATemporaryBuffer) {
  std::vector<uint8_t> payload(3000);
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 7);
  auto bytes = frameBytes(15, 9, static_cast<uint32_t>(12 + payload.size()), payload);
  Feeder f;
  f.feed(bytes, {1000, 2000});
  ASSERT_EQ(f.queue.size(), 1u);
  EXPECT_GE(f.queue[0].bufferId(), 32768);
  EXPECT_EQ(std::vector<uint8_t>(f.queue[0].data(), f.queue[0].data() + f.queue[0].size()), payload);
  // Once the payload has been copied out, no record points into the read buffers and their count
  // drops to 0. In the single-buffer test above the count stays, because the record still refers
  // to those bytes.
  for (const auto& buffer : f.buffers) EXPECT_EQ(buffer->count(), 0u) << "no read buffer is held";
}

TEST(StateEngine, MessagesWithoutData) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string path;
  };
  // The lengths add up from 12 bytes of header, 2 of path length and the path itself: 17 is 12 + 2
  // + 3, and 14 is 12 + 2. A path alone must not yield a data pointer to the message's end.
  const std::vector<Case> cases = {
      {"12 bytes of a path-carrying type", frameBytes(4, 1, 12), ""},
      {"path and nothing after it", frameBytes(4, 1, 17, {3, 0, '/', 'a', 'b'}), "/ab"},
      {"empty path", frameBytes(4, 1, 14, {0, 0}), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Feeder f;
    f.feed(c.bytes);
    ASSERT_EQ(f.queue.size(), 1u);
    EXPECT_EQ(f.queue[0].size(), 0u);
    EXPECT_EQ(f.queue[0].data(), nullptr);
    EXPECT_EQ(f.queue[0].path(), c.path);
  }
}

// A read buffer that later reads append to, as the session's are.
struct AppendingBuffer : ReceiveBuffer {
  explicit AppendingBuffer(std::size_t capacity) { ensureSize(capacity); }
  // Neither grows the buffer nor checks the room left, so the caller must keep the total within
  // the capacity given at construction. Writing behind the existing bytes leaves the pointers of
  // earlier records valid.
  void append(const uint8_t* data, std::size_t size) {
    std::copy(data, data + size, begin() + count());
    setCount(count() + size);
  }
};

TEST(StateEngine, HoldingCompletesEveryMessageInPlace) {
  std::vector<std::vector<uint8_t>> all;
  std::vector<std::size_t> ends;
  for (const auto& f : frames()) {
    all.push_back(f.bytes);
    ends.push_back((ends.empty() ? 0 : ends.back()) + f.bytes.size());
  }
  const auto stream = concat(all);
  for (std::size_t cut = 1; cut < stream.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    StateEngine engine(32768);
    ReceiveQueue queue;
    AppendingBuffer buffer(stream.size());
    buffer.append(stream.data(), cut);
    engine.process(buffer, queue, 0, true);
    // The message the cut falls into waits for its rest: the header's rest
    // while fewer than 12 of its bytes are in, the message's rest after.
    const auto next = std::upper_bound(ends.begin(), ends.end(), cut);
    const std::size_t start = next == ends.begin() ? 0 : *std::prev(next);
    const std::size_t in = cut - start;
    const std::size_t expected = in == 0 ? 0 : in < 12 ? 12 - in : *next - cut;
    EXPECT_EQ(engine.wanted(), expected);
    EXPECT_EQ(buffer.cursor(), start) << "left on the first byte of the incomplete message";
    buffer.append(stream.data() + cut, stream.size() - cut);
    engine.process(buffer, queue, 0, true);
    EXPECT_EQ(engine.wanted(), 0u);
    expectGolden(queue);
    for (const auto& record : queue) EXPECT_EQ(record.bufferId(), 0) << "no payload was copied";
    EXPECT_EQ(engine.temporaryBuffers().slotCount(), 0u);
  }
}

TEST(StateEngine, EveryFramingErrorIsFatal) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* text;
  };
  const uint32_t cap = kDefaultMaxMessageLength;
  // Length 13 leaves one byte where the path length needs two. Length 16 leaves four, two of them
  // the path length, so a 10-byte path cannot fit. The frames above the limit hold far fewer bytes
  // than they declare, so the refusal has to come from the header alone.
  const std::vector<Case> cases = {
      {"length 0", frameBytes(15, 1, 0, std::vector<uint8_t>(20, 0)), "below the 12-byte header"},
      {"length 11", frameBytes(6, 1, 11, std::vector<uint8_t>(20, 0)), "below the 12-byte header"},
      {"path type, length 13", frameBytes(4, 1, 13, {1, 0, 0, 0}), "Illegal path length detected"},
      {"path longer than the message", frameBytes(4, 1, 16, {10, 0, 'a', 'b', 'c'}),
       "Block length too short"},
      {"length above the limit", frameBytes(15, 1, cap + 1, {0, 0, 0}), "above the limit"},
      {"length 4 GiB - 1", frameBytes(3, 1, 0xFFFFFFFFu), "above the limit"},
  };
  const auto good = frames()[0].bytes;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto stream = good;
    stream.insert(stream.end(), c.bytes.begin(), c.bytes.end());
    stream.insert(stream.end(), good.begin(), good.end());
    Feeder f;
    EXPECT_THAT(testing::thrownBy<OXIOInternalException>([&] { f.feed(stream); }),
                testing::Threw<OXIOInternalException>(::testing::HasSubstr(c.text)));
    EXPECT_EQ(f.queue.size(), 1u) << "the frame before the error is delivered, nothing after it";
    EXPECT_TRUE(f.engine.isBroken());
    EXPECT_THROW(f.feed(good), OXIOInternalException) << "later input is not parsed";
    EXPECT_EQ(f.queue.size(), 1u);
  }
}

// With all 12 header bytes in, the length is known and has to be checked before it is turned into
// a number of wanted bytes. Otherwise the caller would be told to keep reading for a message that
// is refused anyway.
TEST(StateEngine, HoldingDoesNotWaitForALengthItRefuses) {
  for (const uint32_t length : {11u, kDefaultMaxMessageLength + 1}) {
    SCOPED_TRACE(length);
    StateEngine engine(32768);
    ReceiveQueue queue;
    AppendingBuffer buffer(64);
    const auto header = frameBytes(15, 1, length);
    buffer.append(header.data(), header.size());
    EXPECT_THROW(engine.process(buffer, queue, 0, true), OXIOInternalException);
    EXPECT_TRUE(engine.isBroken());
  }
}

TEST(StateEngine, LimitIsAConstructorArgument) {
  StateEngine engine(32768, 100);
  ReceiveQueue queue;
  ReceiveBuffer buffer;
  // The limit includes the header and is itself allowed: 12 + 88 = 100 passes, 12 + 89 = 101 is
  // refused.
  const auto ok = frameBytes(15, 1, 100, std::vector<uint8_t>(88, 1));
  buffer.assign(ok.data(), ok.size());
  engine.process(buffer, queue, 0);
  EXPECT_EQ(queue.size(), 1u);
  const auto tooLong = frameBytes(15, 1, 101, std::vector<uint8_t>(89, 1));
  ReceiveBuffer second;
  second.assign(tooLong.data(), tooLong.size());
  EXPECT_THROW(engine.process(second, queue, 1), OXIOInternalException);
}

TEST(TemporaryBuffers, ReuseAndShrink) {
  TemporaryBuffers buffers(32768);
  std::vector<uint16_t> ids;
  for (int i = 0; i < 6; ++i) {
    std::vector<uint8_t> bytes(10, static_cast<uint8_t>(i));
    ids.push_back(buffers.swapIn(bytes));
    EXPECT_TRUE(bytes.empty());
  }
  EXPECT_EQ(ids.front(), 32768);
  EXPECT_EQ(ids.back(), 32773);
  EXPECT_EQ(buffers.data(ids[3])[0], 3);
  // Releasing the last slot removes it, so six slots become five and then four. Slot 2 lies before
  // slot 3, which is still in use, so releasing it leaves a gap that the next swapIn fills under
  // the same id, 32770.
  buffers.release(ids[5]);
  EXPECT_EQ(buffers.slotCount(), 5u);
  buffers.release(ids[4]);
  buffers.release(ids[2]);
  EXPECT_EQ(buffers.slotCount(), 4u) << "never below four slots";
  std::vector<uint8_t> next(3, 9);
  EXPECT_EQ(buffers.swapIn(next), ids[2]) << "the first free slot is reused";
}

TEST(SequenceCursor, FollowsRemovalsAtTheFront) {
  ReceiveQueue queue;
  // Sequence numbers 0 to 5 let the cursor find its place after removals. Four advances bring it
  // to sequence 4; with three records popped the front is 3, so the position is 4 - 3 = 1. After
  // two more the front is 5, past the cursor, which then moves up to position 0.
  for (uint64_t i = 0; i < 6; ++i) queue.emplace_back(15, 0, 0, nullptr, "", 0, 0, i);
  SequenceCursor cursor;
  cursor.sync(queue);
  for (int i = 0; i < 4; ++i) cursor.advance();
  for (int i = 0; i < 3; ++i) queue.pop_front();
  cursor.sync(queue);
  EXPECT_EQ(cursor.position(), 1u);
  queue.pop_front();
  queue.pop_front();
  cursor.sync(queue);
  EXPECT_EQ(cursor.position(), 0u) << "not below the front";
  queue.clear();
  cursor.sync(queue);
  EXPECT_EQ(cursor.position(), 0u);
}

}  // namespace
}  // namespace orvex::session_protocol
