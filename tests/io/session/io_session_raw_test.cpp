/*
 * Runs the raw session against simulated servers and scripted peers over loopback sockets, and
 * tests its gather buffer and buffer release logic directly. Received messages stay in a queue and
 * point into read buffers; marking one consumed lets a later receive drop it and hand its buffer
 * back. Many tests therefore depend on the order of consuming, receiving and letting the peer send
 * more. Peers run beside the test and are held back by atomics or joined before their results are
 * read. The remaining tests cover broken framing, lost connections, wait behaviour and time
 * limits.
 */
#include "io/protocol/session/binmsg/client/client_hello.hpp"
#include "io/protocol/session/binmsg/framing/message_types.hpp"
#include "io/protocol/session/binmsg/framing/payload.hpp"
#include "io/session/io_session_raw.hpp"
#include "io/session/scatter_buffer_releasing.hpp"
#include "simserver/sim_codec.hpp"
#include "simserver/sim_raw_peer.hpp"
#include "simserver/sim_server.hpp"
#include "simserver/sim_stream_peer.hpp"
#include "support/thrown.hpp"
#include "support/wait_for.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <boost/asio/ip/address_v4.hpp>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

namespace orvex {
namespace {

using namespace std::chrono_literals;
using binmsg::MessageType;
using binmsg::toWire;
using session_protocol::ReceiveQueue;
using session_protocol::SessionRawSequence;
using simserver::Misbehaviour;
using simserver::SimServer;
using simserver::SimServerOptions;

boost::asio::ip::tcp::endpoint loopback(uint16_t port) {
  return {boost::asio::ip::address_v4::loopback(), port};
}

// The 500 ms transfer limit reappears in the error text expected when a peer stops reading, so the
// two must change together.
IoSessionOptions shortTimeouts() {
  IoSessionOptions options;
  options.timeouts.connect = 2000ms;
  options.timeouts.line = 2000ms;
  options.timeouts.transferWarning = 200ms;
  options.timeouts.transferLimit = 500ms;
  return options;
}

// A greeted session on a simulated server, with a small request helper.
struct Greeted {
  // The hello runs in the constructor body, when the queue declared after the session already
  // exists.
  explicit Greeted(uint16_t port) : session(loopback(port), shortTimeouts()) {
    binmsg::runClientHello(session, queue, 6);
  }

  uint16_t request(MessageType type, const std::string& path) {
    binmsg::PayloadWriter(session.outgoingPayload()).string(path);
    // Tags are counted up before use, so the first request carries tag 1. The framing test relies
    // on this when it awaits 1.
    const uint16_t tag = ++lastTag;
    session.sendMessage(toWire(type), tag);
    session.flush();
    return tag;
  }

  // The next available message with `tag`, consumed; the test fails after `limit`.
  SessionRawSequence& await(uint16_t tag, std::chrono::milliseconds limit = 5000ms) {
    SessionRawSequence* found = nullptr;
    const auto take = [&] {
      for (auto& m : queue) {
        if (m.isAvailable() && m.tag() == tag) {
          // Marking does not remove the message. It leaves the queue in a later receive, so the
          // reference returned by this method must be used before the session receives again.
          m.markConsumed();
          found = &m;
          return true;
        }
      }
      return false;
    };
    // A failing receive ends the wait with its own exception.
    const bool replied = testing::waitFor(
        [&] {
          // The queue is searched before reading because one receive can bring several messages,
          // such as a status and the value behind it. The second await then finds its message
          // without touching the socket.
          if (take()) return true;
          session.receive(queue);
          return false;
        },
        limit, 1ms);
    // An exception is used because a reference must be returned and there is no message to refer
    // to.
    if (!replied) throw std::runtime_error("no reply in time");
    return *found;
  }

  IoSessionRaw session;
  ReceiveQueue queue;
  uint16_t lastTag = 0;
};

TEST(IoSessionRaw, GetsAValueFromTheSimulatedServer) {
  SimServer server;
  Greeted client(server.port());
  const uint16_t tag = client.request(MessageType::getValue, "/dev8000/oscs/0/freq");
  // One request is answered by two messages with the same tag, first the status and then the
  // value. Consuming the first is what makes the second await move on to the next.
  SessionRawSequence& status = client.await(tag);
  EXPECT_EQ(status.type(), toWire(MessageType::commandStatus));
  EXPECT_EQ(binmsg::PayloadCursor(status).u32(), 1u);
  SessionRawSequence& value = client.await(tag);
  ASSERT_EQ(value.type(), toWire(MessageType::nodeValue));
  binmsg::PayloadCursor cursor(value);
  const auto header = binmsg::readNodeValueHeader(cursor);
  EXPECT_EQ(header.valueType, 32);
  EXPECT_EQ(header.path, "/dev8000/oscs/0/freq");
  // The eight bytes between the header and the value are read past; without this the number would
  // be taken from the wrong place.
  cursor.u64();
  EXPECT_EQ(cursor.f64(), 1.0e6);
}

TEST(IoSessionRaw, LargeMessageSplitOverManyReads) {
  // That is 3,158,073 bytes. In chunks of 65,521 the value alone needs 49 writes, so it cannot
  // arrive in a single read.
  std::string big(3 * 1048576 + 12345, '\0');
  // The letters repeat every 23 bytes, which divides neither the chunk size nor 1 MiB. A piece put
  // down 1 MiB too far would be 6 letters out of step, so the comparison notices misplaced pieces.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 23);
  SimServerOptions options;
  options.tree.setString("/dev8000/awgs/0/waveform", big);
  options.writeChunk = 65521;  // an odd size, so headers and paths are split too
  options.chunkPause = 1ms;
  SimServer server(options);
  Greeted client(server.port());
  for (int round = 0; round < 2; ++round) {
    const uint16_t tag = client.request(MessageType::getValue, "/dev8000/awgs/0/waveform");
    // This takes the status; the value follows under the same tag.
    client.await(tag);
    SessionRawSequence& value = client.await(tag);
    // Ids from 32768 up stand for temporary buffers, so a smaller id shows that the value lies in
    // an ordinary read buffer.
    EXPECT_LT(value.bufferId(), 32768)
        << "completed behind its first bytes in one read buffer, not re-assembled";
    binmsg::PayloadCursor cursor(value);
    EXPECT_EQ(binmsg::readNodeValueHeader(cursor).valueType, 38);
    cursor.u64();
    const uint32_t n = cursor.u32();
    ASSERT_EQ(n, big.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(cursor.take(n)), n), big);
  }
  // The last value is marked consumed but still queued. One more receive drops it, after which no
  // temporary buffer may be left in use.
  client.session.receive(client.queue);
  EXPECT_EQ(client.session.engine().temporaryBuffers().slotCount(), 0u);
}

TEST(IoSessionRaw, ConsumedBuffersAreReused) {
  SimServer server;
  Greeted client(server.port());
  // These 300 rounds consume 600 messages. If consumed messages kept their buffers, the pool would
  // grow with the rounds and pass the bound checked below.
  for (int i = 0; i < 300; ++i) {
    const uint16_t tag = client.request(MessageType::getValue, "/dev8000/sigouts/0/on");
    client.await(tag);
    client.await(tag);
  }
  client.session.receive(client.queue);
  EXPECT_TRUE(client.queue.empty()) << "consumed messages leave the queue";
  EXPECT_LE(client.session.transport().poolSize(), 14u);
}

TEST(IoSessionRaw, ManyQueuedMessagesArriveInOrder) {
  std::mutex mutex;
  std::vector<simserver::Frame> received;
  simserver::RawPeer peer([&](simserver::SimLink& link) {
    simserver::FrameCollector collector(1 << 20);
    std::vector<uint8_t> bytes;
    // The loop ends when the session in the test closes its side. That is why the session lives in
    // a block of its own and the peer is joined after it.
    while (link.readSome(bytes)) {
      collector.feed(bytes.data(), bytes.size());
      bytes.clear();
      while (auto f = collector.next()) {
        std::lock_guard<std::mutex> lock(mutex);
        received.push_back(*f);
      }
    }
  });
  {
    IoSessionRaw session(loopback(peer.port()), shortTimeouts());
    for (uint16_t i = 0; i < 100; ++i) {
      // The 34 messages with i divisible by 3 take one buffer entry and the other 66 take two, 166
      // in total against the 64 at which a gather buffer is full. They also show that a payload is
      // gone once sent: message 3 must arrive empty although message 2 had two bytes.
      if (i % 3 != 0) binmsg::PayloadWriter(session.outgoingPayload()).u16(i);
      session.sendMessage(40, i);  // more than a gather buffer holds: flushes on its own
    }
    session.flush();
    session.flush();  // nothing queued: nothing sent
  }
  peer.join();
  // The peer has been joined, so its results can be read here without the lock.
  ASSERT_EQ(received.size(), 100u);
  for (uint16_t i = 0; i < 100; ++i) {
    EXPECT_EQ(received[i].tag, i);
    EXPECT_EQ(received[i].payload.size(), i % 3 != 0 ? 2u : 0u);
  }
}

TEST(GatherBufferSessionRaw, HoldsThirtyTwoMessagesWithPayloads) {
  GatherBufferSessionRaw buffer;
  std::vector<uint8_t> payload;
  for (int i = 0; i < 32; ++i) {
    EXPECT_FALSE(buffer.isFull());
    // The payload has to be filled again each round because appending leaves it empty. A header
    // and a payload take two entries, so 32 rounds reach the limit of 64.
    payload.assign(10, static_cast<uint8_t>(i));
    buffer.appendMessage(session_protocol::FrameHeader::make(40, 1, payload.size()), payload);
    EXPECT_TRUE(payload.empty());
  }
  EXPECT_EQ(buffer.count(), 64u);
  EXPECT_TRUE(buffer.isFull());
  payload.assign(1, 0);
  // A full buffer refuses further messages by throwing, so a caller has to check isFull or flush
  // first.
  EXPECT_THROW(buffer.appendMessage(session_protocol::FrameHeader::make(40, 1, 1), payload), OXIOException);
  buffer.clear();
  buffer.appendMessage(session_protocol::FrameHeader::make(40, 1, 0), payload = {});
  EXPECT_EQ(buffer.count(), 1u) << "a message without payload takes one entry";
}

TEST(ScatterBufferReleasing, RunsAreHandedBackWhenFullyConsumed) {
  ReceiveQueue queue;
  ScatterBufferReleasing releasing;
  uint64_t sequence = 0;
  // Each call plays one receive cycle: it queues the messages and then lets the releaser group the
  // new ones into runs by buffer id. Sequence numbers count on from 0 through the whole test, so
  // they identify a message whatever its place in the queue.
  auto append = [&](std::vector<uint16_t> ids, uint16_t flags = SessionRawSequence::kConsumed) {
    for (const uint16_t id : ids) queue.emplace_back(15, 0, 0, nullptr, "", id, flags, sequence++);
    releasing.noteAppended(queue);
  };
  std::vector<uint16_t> handedBack;
  auto collect = [&](uint16_t id) { handedBack.push_back(id); };

  // A payload completed from a temporary buffer comes first in its read buffer's pass.
  append({0, 0});
  append({1}, SessionRawSequence::kLocked);  // held by a waiter
  append({32768, 2, 2});
  // The queue holds sequence numbers 0 to 5. Both messages of buffer 0 leave, and number 2 is
  // locked and stops the removal, yet the buffers behind it are handed back because their messages
  // are consumed.
  releasing.releaseBuffers(queue, collect);
  EXPECT_EQ(handedBack, (std::vector<uint16_t>{0, 32768, 2})) << "each run judged by itself";
  EXPECT_EQ(queue.size(), 4u) << "the held message keeps everything behind it";
  EXPECT_EQ(queue.front().sequence(), 2u);

  // Buffer 2 is reused while its old, released messages still wait behind
  // the held one: the new messages must still free it.
  handedBack.clear();
  append({2, 2}, 0);
  releasing.releaseBuffers(queue, collect);
  EXPECT_TRUE(handedBack.empty()) << "not consumed yet";
  // Numbers 2 to 5 are still waiting in front, so indices 4 and 5 are the two messages just
  // appended.
  queue[4].markConsumed();
  queue[5].markConsumed();
  releasing.releaseBuffers(queue, collect);
  EXPECT_EQ(handedBack, (std::vector<uint16_t>{2}));

  handedBack.clear();
  // With the front message released, the whole queue can drain. Buffers 32768 and 2 were handed
  // back earlier, so buffer 1 is the one left to report.
  queue.front().unlock();
  queue.front().markConsumed();
  releasing.releaseBuffers(queue, collect);
  EXPECT_EQ(handedBack, (std::vector<uint16_t>{1})) << "released runs are not handed back twice";
  EXPECT_TRUE(queue.empty());
  EXPECT_EQ(releasing.runCount(), 0u);

  // A message completed in its buffer by a later cycle is a second run of
  // that buffer: the buffer goes back with the last of its runs.
  handedBack.clear();
  append({3, 3}, 0);
  append({3}, 0);
  queue[0].markConsumed();
  queue[1].markConsumed();
  releasing.releaseBuffers(queue, collect);
  EXPECT_TRUE(handedBack.empty()) << "the completed message still points into buffer 3";
  // The two messages consumed before have left the queue, so index 0 is now the message from the
  // later cycle.
  queue[0].markConsumed();
  releasing.releaseBuffers(queue, collect);
  EXPECT_EQ(handedBack, (std::vector<uint16_t>{3}));
  EXPECT_TRUE(queue.empty());
}

TEST(IoSessionRaw, FramingErrorsFromThePeerBreakTheConnection) {
  struct Case {
    const char* name;
    SimServerOptions options;
    const char* text;
  };
  std::vector<Case> cases;
  SimServerOptions shortLength;
  shortLength.misbehaviour = Misbehaviour::badLength;
  // The length field counts the header too, so 5 is smaller than the 12 bytes any frame has.
  shortLength.badLength = 5;
  cases.push_back({"length below the header", shortLength, "below the 12-byte header"});
  SimServerOptions hugeLength = shortLength;
  hugeLength.badLength = 0x7FFFFFFF;
  cases.push_back({"length above the limit", hugeLength, "above the limit"});
  SimServerOptions pathType;
  pathType.misbehaviour = Misbehaviour::injectBytes;
  // A length of 13 is the 12-byte header plus the single zero byte added below. It passes the
  // general length check and has to be caught by the check for path messages.
  pathType.injectedBytes = simserver::encodeHeader(4, 1, 13);
  pathType.injectedBytes.push_back(0);
  cases.push_back({"path type with length 13", pathType, "Illegal path length detected"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimServer server(c.options);
    Greeted client(server.port());
    client.request(MessageType::getValue, "/dev8000/oscs/0/freq");
    EXPECT_THAT(testing::thrownBy<OXIOInternalException>([&] { client.await(1); }),
                testing::Threw<OXIOInternalException>(::testing::HasSubstr(c.text)));
    EXPECT_FALSE(client.session.transport().handle().socket().is_open()) << "connection closed";
    // The error is lasting: a receive after the break must throw as well and not wait on a closed
    // socket.
    EXPECT_THROW(client.session.receive(client.queue), OXIOInternalException);
  }
}

TEST(IoSessionRaw, PeerDisconnectingMidFrame) {
  SimServerOptions options;
  options.misbehaviour = Misbehaviour::truncateReply;
  SimServer server(options);
  Greeted client(server.port());
  const uint16_t tag = client.request(MessageType::getValue, "/dev8000/oscs/0/freq");
  // The status before the cut arrived whole and is delivered; the value is not.
  EXPECT_EQ(client.await(tag).type(), toWire(MessageType::commandStatus));
  // The value is cut off in the middle, so it must surface as a lost connection and never as a
  // shortened message.
  EXPECT_THROW(client.await(tag), OXIOConnectionResetException);
  EXPECT_TRUE(client.queue.size() <= 2u);
}

TEST(IoSessionRaw, MessagesBeforeTheEndOfTheStreamAreDeliveredFirst) {
  // A peer that writes its last messages and closes at once: they arrive
  // in the same receive cycle as the end of the stream.
  simserver::RawPeer peer([](simserver::SimLink& link) {
    std::vector<uint8_t> bytes = simserver::encodeFrame(6, 3, {1, 0, 0, 0});
    const auto error = simserver::encodeFrame(16, 4, {0x0C, 0x80});
    bytes.insert(bytes.end(), error.begin(), error.end());
    // Both frames go out in one write and the peer then ends. The join and the pause in the test
    // let the data and the end arrive before the first receive.
    link.writeAll(bytes);
  });
  IoSessionRaw session(loopback(peer.port()), shortTimeouts());
  peer.join();
  std::this_thread::sleep_for(50ms);
  ReceiveQueue queue;
  session.receive(queue);
  ASSERT_EQ(queue.size(), 2u);
  EXPECT_EQ(queue[0].tag(), 3);
  EXPECT_EQ(queue[1].tag(), 4);
  EXPECT_THROW(session.receive(queue), OXIOConnectionResetException) << "then the end of the stream";
  EXPECT_THROW(session.receive(queue), OXIOConnectionResetException) << "for good";
}

// A peer that goes away behind more data than one receive cycle reads: its
// end is seen before that data is read (a run about to start on the link
// must not take it for a live server), as a read of the end says it, and
// seeing it takes nothing: every message still arrives, then the end.
TEST(IoSessionRaw, APeerThatClosedIsSeenClosedWhileItsLastDataWaitsUnread) {
  constexpr int kMessages = 1200;  // 1,012 bytes each: more than one read's 1 MiB
  std::atomic<bool> go{false};
  simserver::RawPeer peer([&](simserver::SimLink& link) {
    // The peer holds its data and its end back until the first open check has passed. The limit
    // lets its thread finish if the test stops early.
    if (!testing::waitFor([&] { return go.load(); }, 10s, 1ms)) return;
    std::vector<uint8_t> bytes;
    for (int i = 0; i < kMessages; ++i) {
      const auto frame = simserver::encodeFrame(6, static_cast<uint16_t>(i), std::vector<uint8_t>(1000, 7));
      bytes.insert(bytes.end(), frame.begin(), frame.end());
    }
    link.writeAll(bytes);
  });
  IoSessionRaw session(loopback(peer.port()), shortTimeouts());
  const auto closedSeen = [&] {
    // When nothing is thrown the text is empty, which is how the wait below tells a peer that
    // still looks open from a closed one.
    return testing::thrownBy<OXIOConnectionResetException>([&] { session.checkPeerOpen(); }).what;
  };
  EXPECT_NO_THROW(session.checkPeerOpen()) << "a peer that is there";
  go = true;
  peer.join();
  EXPECT_TRUE(testing::waitFor([&] { return !closedSeen().empty(); }, 5s, 1ms));
  EXPECT_EQ(closedSeen(), "Connection lost. The server closed the connection.");
  ReceiveQueue queue;
  session.receive(queue);
  EXPECT_GT(queue.size(), 0u);
  // At most 1,036 whole frames of 1,012 bytes fit in 1 MiB, so at least 164 of the 1,200 are still
  // unread.
  EXPECT_LT(queue.size(), static_cast<std::size_t>(kMessages)) << "one cycle leaves the rest in the socket";
  EXPECT_THROW(session.checkPeerOpen(), OXIOConnectionResetException) << "still, with data to read";
  int arrived = 0;
  const bool ended = testing::waitFor(
      [&] {
        // The messages of the first cycle are already queued, so they are counted before reading
        // on. The running count doubles as the expected tag, since the peer numbers its frames
        // from 0.
        for (auto& m : queue) {
          if (!m.isAvailable()) continue;
          EXPECT_EQ(m.tag(), arrived) << "in order";
          ++arrived;
          m.markConsumed();
        }
        // The end must come in a call of its own. Messages delivered by a receive that also threw
        // would be missed here and the final count would fall short.
        try {
          session.receive(queue);
        } catch (const OXIOConnectionResetException&) {
          return true;
        }
        return false;
      },
      5s, 1ms);
  EXPECT_TRUE(ended) << "then the end of the stream";
  EXPECT_EQ(arrived, kMessages) << "every message";
}

// A small message (tag 3) and a value of 200 000 bytes (tag 4) behind it,
// and where to cut the bytes so that the value waits for its rest.
struct SplitValue {
  std::vector<uint8_t> payload = std::vector<uint8_t>(200000);
  std::vector<uint8_t> bytes = simserver::encodeFrame(6, 3, {1, 0, 0, 0});
  // The small frame is 12 + 4 = 16 bytes, so the cut is at 100,016. It leaves 99,988 bytes of the
  // value's payload in the first part and 100,012 in the second. This is computed before the
  // constructor appends the value and depends on the members being declared in this order.
  std::size_t half = bytes.size() + 100000;

  SplitValue() {
    // The added i / 251 breaks the 256-byte period of i * 13: index 0 gives 0 and index 256 gives
    // 1. Data moved by a multiple of 256 would otherwise look right.
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 13 + i / 251);
    const auto value = simserver::encodeFrame(6, 4, payload);
    bytes.insert(bytes.end(), value.begin(), value.end());
  }
};

TEST(IoSessionRaw, AMessageWaitingForItsRestKeepsItsBufferWhenTheMessagesBeforeItAreConsumed) {
  const SplitValue split;
  const std::vector<uint8_t>& payload = split.payload;
  const std::vector<uint8_t>& bytes = split.bytes;
  const std::size_t half = split.half;
  std::atomic<bool> rest{false};
  simserver::RawPeer peer([&](simserver::SimLink& link) {
    link.writeAll(bytes.data(), half);
    while (!rest.load() && !link.stopping()) std::this_thread::sleep_for(1ms);
    link.writeAll(bytes.data() + half, bytes.size() - half);
    // Draining keeps the connection open, so no end of stream gets in the way of the checks.
    link.drain();
  });
  IoSessionRaw session(loopback(peer.port()), shortTimeouts());
  ReceiveQueue queue;
  auto receiveUntil = [&](std::size_t messages) {
    return testing::waitFor(
        [&] {
          if (queue.size() < messages) {
            session.waitForInput(100ms);
            session.receive(queue);
          }
          return queue.size() >= messages;
        },
        10s);
  };
  // An incomplete message is not queued, so one message here means the small one, with the start
  // of the value waiting in its buffer.
  ASSERT_TRUE(receiveUntil(1));
  EXPECT_EQ(queue[0].tag(), 3);
  queue[0].markConsumed();
  session.receive(queue);  // hands back what the first message held
  // A second cycle runs before the rest is sent. If the buffer had been freed with the small
  // message, this gives it a chance to be used again.
  session.receive(queue);
  rest = true;
  // The small message must have left by now. If it were still queued, the wait would end at once
  // and the tag check would see 3.
  ASSERT_TRUE(receiveUntil(1));
  const auto& message = queue.back();
  EXPECT_EQ(message.tag(), 4);
  ASSERT_EQ(message.size(), payload.size());
  EXPECT_TRUE(std::equal(payload.begin(), payload.end(), message.data())) << "the first part was kept";
  EXPECT_LT(message.bufferId(), 32768) << "completed in its read buffer";
}

// The message completed behind a read shares its buffer with the messages
// read before it: consuming those must not free the buffer while the
// completed one still points into it, or the next read overwrites it.
TEST(IoSessionRaw, AMessageCompletedInItsBufferKeepsItWhenTheMessagesBeforeItAreConsumed) {
  const SplitValue split;
  const std::vector<uint8_t>& payload = split.payload;
  const std::vector<uint8_t>& bytes = split.bytes;
  const std::size_t half = split.half;
  // A later message large enough to fill a whole read buffer.
  const auto later = simserver::encodeFrame(6, 5, std::vector<uint8_t>(1500000, 0xA5));
  // Step 0 lets the first part through, step 1 the rest of the value and step 2 the later message.
  std::atomic<int> step{0};
  simserver::RawPeer peer([&](simserver::SimLink& link) {
    link.writeAll(bytes.data(), half);
    while (step.load() < 1 && !link.stopping()) std::this_thread::sleep_for(1ms);
    link.writeAll(bytes.data() + half, bytes.size() - half);
    while (step.load() < 2 && !link.stopping()) std::this_thread::sleep_for(1ms);
    link.writeAll(later.data(), later.size());
    link.drain();
  });
  IoSessionRaw session(loopback(peer.port()), shortTimeouts());
  ReceiveQueue queue;
  // It waits for a tag and not for a count, because the value stays queued unconsumed while the
  // later message arrives.
  auto receiveUntil = [&](uint16_t tag) {
    return testing::waitFor(
        [&] {
          const auto has = [&] {
            return std::any_of(queue.begin(), queue.end(), [&](const auto& m) { return m.tag() == tag; });
          };
          if (!has()) {
            session.waitForInput(100ms);
            session.receive(queue);
          }
          return has();
        },
        10s);
  };
  ASSERT_TRUE(receiveUntil(3));
  step = 1;
  ASSERT_TRUE(receiveUntil(4));
  ASSERT_EQ(queue.size(), 2u);
  EXPECT_EQ(queue[0].bufferId(), queue[1].bufferId()) << "completed in the buffer of the first message";
  queue[0].markConsumed();
  session.receive(queue);  // releases what the first message held
  // The later message is let go after the receive above, so that the release has been decided
  // before new data needs a buffer.
  step = 2;
  ASSERT_TRUE(receiveUntil(5));
  const auto found = std::find_if(queue.begin(), queue.end(), [](const auto& m) { return m.tag() == 4; });
  ASSERT_NE(found, queue.end());
  ASSERT_EQ(found->size(), payload.size());
  EXPECT_TRUE(std::equal(payload.begin(), payload.end(), found->data())) << "overwritten by a later read";
}

// Reads the number of bytes the kernel wants before it reports the socket readable: 1 means wake
// at the first byte, a larger value means a batch wait. A failed query gives -1, which matches
// neither expectation.
int receiveLowWater(IoSessionRaw& session) {
  int value = 0;
  socklen_t size = sizeof value;
  const int fd = session.transport().handle().socket().native_handle();
  if (::getsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &value, &size) != 0) return -1;
  return value;
}

// Consumes what the queue holds and reads on after a stream wait.
void pollOnce(IoSessionRaw& session, ReceiveQueue& queue, std::chrono::milliseconds limit) {
  // Consuming before the receive lets that call reclaim the buffers, so a fast stream does not
  // pile up in the queue.
  for (auto& m : queue) {
    if (m.isAvailable()) m.markConsumed();
  }
  session.waitForStream(limit);
  session.receive(queue);
}

// A stream of one small message at a time never fills a batch: each wait
// wakes at the first byte, and the socket never asks for more.
TEST(IoSessionRaw, ASlowStreamIsNeverHeldBackForABatch) {
  constexpr int kMessages = 20;
  std::atomic<int> step{0};
  simserver::RawPeer peer([&](simserver::SimLink& link) {
    for (int sent = 0; sent < kMessages && !link.stopping(); ++sent) {
      // Message number sent + 1 goes out once the test has raised the step to it, so no second
      // message can add to the first.
      testing::waitFor([&] { return step.load() > sent || link.stopping(); }, 30s, 1ms);
      const auto bytes =
          simserver::encodeFrame(6, static_cast<uint16_t>(sent + 1), std::vector<uint8_t>(40, 7));
      link.writeAll(bytes.data(), bytes.size());
    }
    link.drain();
  });
  IoSessionRaw session(loopback(peer.port()), shortTimeouts());
  ReceiveQueue queue;
  std::size_t received = 0;
  for (int i = 1; i <= kMessages; ++i) {
    step = i;
    ASSERT_TRUE(testing::waitFor(
        [&] {
          session.waitForStream(100ms);
          session.receive(queue);
          for (auto& m : queue) {
            if (!m.isAvailable()) continue;
            m.markConsumed();
            ++received;
          }
          return received >= static_cast<std::size_t>(i);
        },
        10s))
        << "message " << i;
  }
  const auto& waits = session.transport().streamWaits();
  EXPECT_EQ(waits.batch, 0u);
  // A wait that ends without its message is repeated, so the count may exceed 20 but cannot be
  // lower.
  EXPECT_GE(waits.firstByte, static_cast<uint64_t>(kMessages));
  EXPECT_EQ(receiveLowWater(session), 1);
}

// At full speed the waits gather batches; the wait right after the
// caller's own write, and a wait for a reply, wake at the first byte.
TEST(IoSessionRaw, AFullSpeedStreamBatchesButWritesAndReplyWaitsWakeAtTheFirstByte) {
  constexpr int kBatch = static_cast<int>(StreamBatchPacer::kBatch);
  const char* const path = "/dev8000/demods/0/sample";
  simserver::StreamPeer peer(
      std::make_shared<const simserver::StreamRing>(simserver::demodSampleRing(path, 256, 4u << 20)));
  Greeted client(peer.port());
  client.await(client.request(MessageType::subscribe, path));
  IoSessionRaw& session = client.session;
  const auto& waits = session.transport().streamWaits();
  const auto batchWaitsReach = [&](uint64_t count) {
    // The counters are seen through a reference and read again after each poll. The interval of 0
    // ms avoids pauses between polls, so the test keeps reading at full speed.
    return testing::waitFor(
        [&] {
          pollOnce(session, client.queue, 100ms);
          return waits.batch >= count;
        },
        30s, 0ms);
  };
  ASSERT_TRUE(batchWaitsReach(3)) << "no batch at full speed";
  EXPECT_EQ(receiveLowWater(session), kBatch);

  // A request the peer drops: what follows its write is no batch wait.
  client.request(MessageType::getValue, "/dev8000/oscs/0/freq");
  // The counters are noted after the write and before the wait, so any difference belongs to that
  // single wait.
  const uint64_t batchWaits = waits.batch;
  const uint64_t firstByteWaits = waits.firstByte;
  session.waitForStream(100ms);
  EXPECT_EQ(waits.batch, batchWaits) << "the wait after a write asked for a batch";
  // The wait can return without counting as a first-byte wait, and then the socket setting says
  // nothing about it.
  if (waits.firstByte != firstByteWaits) {
    EXPECT_EQ(receiveLowWater(session), 1);
  }

  // A new batch wait raises the mark again. Without it, the mark of 1 checked below could be left
  // over from the wait after the write.
  ASSERT_TRUE(batchWaitsReach(batchWaits + 1)) << "no batch again after the write";
  session.waitForInput(100ms);
  EXPECT_EQ(receiveLowWater(session), 1) << "a reply wait behind a batch wait";
}

TEST(IoSessionRaw, PeerThatStopsReadingFailsTheFlushInBoundedTime) {
  SimServerOptions options;
  options.misbehaviour = Misbehaviour::stopReading;
  SimServer server(options);
  Greeted client(server.port());
  const std::vector<uint8_t> chunk(120000, 7);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_THAT(testing::thrownBy<OXIOInternalException>([&] {
                // Up to 240,000,000 bytes are offered, far beyond what the socket buffers usually
                // take, so some flush has to stall and meet the 500 ms limit.
                for (int i = 0; i < 2000; ++i) {
                  client.session.outgoingPayload() = chunk;
                  client.session.sendMessage(31, 1);
                  client.session.flush();
                }
              }),
              testing::Threw<OXIOInternalException>(
                  "Connection lost. Write did not complete within 500 ms during waitAsync()."));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST(IoSessionRaw, OpeningKeepsTheReasonOfAFailure) {
  // The listener fills in the port and is closed at once, which leaves a port that refuses
  // connections. Connecting happens in the session's constructor, so the error is expected from
  // there.
  uint16_t port = 0;
  ::close(simserver::listenLoopback(0, port));
  EXPECT_THAT(
      testing::thrownBy<OXSocketException>([&] { IoSessionRaw session(loopback(port), shortTimeouts()); }),
      testing::Threw<OXSocketException>("Connection refused"));
}

}  // namespace
}  // namespace orvex
