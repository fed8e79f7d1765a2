#include "io/protocol/session/binmsg/client/binmsg_connection.hpp"

#include "api/common/event_record.hpp"
#include "simserver/sim_codec.hpp"
#include "simserver/sim_server.hpp"
#include "simserver/sim_stream_peer.hpp"
#include "simserver/sim_streams.hpp"
#include "support/captured_log.hpp"
#include "support/thrown.hpp"
#include "support/wait_for.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace orvex {
namespace {

using ::orvex::testing::Threw;
using ::orvex::testing::thrownBy;

using namespace std::chrono_literals;
using simserver::SimServer;
using simserver::SimServerOptions;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

BinmsgConnectionOptions shortTimeouts() {
  BinmsgConnectionOptions options;
  options.session.timeouts.connect = 2000ms;
  options.session.timeouts.line = 1000ms;
  options.session.timeouts.transferWarning = 500ms;
  options.session.timeouts.transferLimit = 1000ms;
  return options;
}

struct Connected {
  explicit Connected(SimServerOptions options = SimServerOptions{}, OXAPIVersion_enum level = 6)
      : server(std::move(options)), connection(shortTimeouts()) {
    connection.connect("127.0.0.1", server.port(), level);
  }
  SimServer server;
  BinmsgConnection connection;
  std::unique_ptr<OXEvent> event = std::make_unique<OXEvent>();
};

TEST(BinmsgConnection, GetsAndSetsEveryKindOfValue) {
  Connected c;
  auto& conn = c.connection;
  EXPECT_TRUE(conn.isConnected());
  EXPECT_EQ(conn.connectionApiLevel(), 6);
  EXPECT_TRUE(conn.hasTransactionSupport() && conn.hasNewGetSupport());

  EXPECT_DOUBLE_EQ(conn.getDoubleData(NodePath("/dev8000/oscs/0/freq")), 1.0e6);
  // A synchronising set reports the value the server applied.
  EXPECT_EQ(conn.setDoubleData(NodePath("/dev8000/oscs/0/freq"), 2.5e6, SetValueMode::Sync), 2.5e6);
  EXPECT_EQ(conn.setIntegerData(NodePath("/dev8000/sigouts/0/on"), 1, SetValueMode::Plain), 1);
  EXPECT_EQ(conn.setDoubleData(NodePath("/dev8000/sigouts/0/on"), 0.0, SetValueMode::Sync), std::nullopt)
      << "an integer node answers a double set with an integer value";
  // Integer nodes read as double; doubles read as integers truncate toward zero.
  EXPECT_DOUBLE_EQ(conn.getDoubleData(NodePath("/ox/about/revision")), 230241338.0);
  for (const double d : {2.9, -2.9}) {
    conn.setDoubleData(NodePath("/dev8000/sigouts/0/amplitudes/0"), d, SetValueMode::Plain);
    EXPECT_EQ(conn.getIntegerData(NodePath("/dev8000/sigouts/0/amplitudes/0")), d > 0 ? 2 : -2);
  }
  EXPECT_EQ(conn.setComplexData(NodePath("/dev8000/qas/0/rotations/0"), {0.5, -1.5}, SetValueMode::Sync),
            std::complex<double>(0.5, -1.5));
  EXPECT_EQ(conn.getComplexData(NodePath("/dev8000/qas/0/rotations/0")), std::complex<double>(0.5, -1.5));
  conn.setStringData(NodePath("/dev8000/features/serial"), std::string("de\0v9", 5), SetValueMode::Sync);
  const auto bytes = conn.getBinaryData(NodePath("/dev8000/features/serial"));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), std::string("de\0v9", 5));
  uint8_t sample[64] = {};
  conn.getSample(NodePath("/dev8000/demods/0/sample"), sample, sizeof sample, 3);
  uint64_t stamp = 0;
  double x = 0;
  std::memcpy(&stamp, sample, sizeof stamp);
  std::memcpy(&x, sample + 8, sizeof x);
  // The sample of the device's now: number k of its 1000 a second, 60000
  // ticks apart, on the unit tone of 1000 samples a period.
  const uint64_t k = (stamp - simserver::kSimClockStart) / 60000;
  EXPECT_EQ(stamp, simserver::kSimClockStart + k * 60000);
  EXPECT_NEAR(x, std::cos(2 * 3.14159265358979323846 * static_cast<double>(k % 1000) / 1000.0), 1e-12);

  conn.disconnect();
  EXPECT_FALSE(conn.isConnected());
  EXPECT_EQ(conn.connectionApiLevel(), 1);
  EXPECT_THROW(conn.getDoubleData(NodePath("/dev8000/oscs/0/freq")), ApiConnectionException);
  conn.disconnect();  // safe when not connected
}

TEST(BinmsgConnection, ReportsTheErrorsOfTheProtocol) {
  Connected c;
  auto& conn = c.connection;
  EXPECT_EQ(thrownBy<ApiNotFoundException>([&] { conn.getDoubleData(NodePath("/dev8000/nothing")); }).code,
            0x4003);
  EXPECT_EQ(thrownBy<ApiServerException>([&] {
              conn.setDoubleData(NodePath("/dev8000/features/serial"), 1.0, SetValueMode::Plain);
            }).code,
            0x801C);
  EXPECT_THROW(conn.setBinaryData(NodePath("/dev8000/oscs/0/freq"), {1, 2}, SetValueMode::Plain),
               ApiTypeMismatchException);
  EXPECT_THAT(thrownBy<OXException>([&] {
                conn.setComplexData(NodePath("/dev8000/oscs/0/freq"), {1, 1}, SetValueMode::Plain);
              }).what,
              HasSubstr("'/dev8000/oscs/0/freq'"));
  EXPECT_THAT(thrownBy<OXException>([&] { conn.getComplexData(NodePath("/dev8000/oscs/0/freq")); }).what,
              HasSubstr("Complex data is only supported for complex node types."));
  EXPECT_THROW(conn.connectDevice(DeviceSerial("dev1"), 2, ""), ApiServerException);
  EXPECT_THROW(conn.setVector(NodePath("/dev8000/oscs/0/freq"), nullptr, 5, 0, SetValueMode::Plain),
               ApiServerException);
  EXPECT_THROW(
      conn.setVector(NodePath("/dev8000/awgs/0/waveform/waves/0"), nullptr, 9, 0, SetValueMode::Plain),
      ApiLengthException);

  // Several path expressions are refused before anything is sent.
  const uint64_t before = c.server.receivedBytes();
  const auto e =
      thrownBy<OXAPIException>([&] { conn.listNodes(NodePaths("/dev8000/oscs,/dev8000/demods"), 0); });
  EXPECT_EQ(e.code, 0x801C);
  EXPECT_EQ(c.server.receivedBytes(), before);

  // Each failure leaves the connection usable.
  EXPECT_DOUBLE_EQ(conn.getDoubleData(NodePath("/dev8000/oscs/0/freq")), 1.0e6);
}

TEST(BinmsgConnection, ErrorOfAnAsynchronousSetSurfacesInTheNextCommandThatWaits) {
  // The error reply arrives while the client waits for another reply, or
  // while it polls: either way the next waiting command raises it.
  for (const bool pollFirst : {false, true}) {
    SCOPED_TRACE(pollFirst);
    Connected c;
    auto& conn = c.connection;
    EXPECT_EQ(conn.setDoubleData(NodePath("/dev8000/features/serial"), 1.0, SetValueMode::Async),
              std::nullopt);
    if (pollFirst) {
      testing::CapturedLog log;
      conn.poll(*c.event, 200ms);
      EXPECT_EQ(c.event->valueType, 0u);
      EXPECT_TRUE(log.contains("error 32796"));
    }
    EXPECT_EQ(
        thrownBy<ApiServerException>([&] { conn.getDoubleData(NodePath("/dev8000/oscs/0/freq")); }).code,
        0x801C);
    EXPECT_DOUBLE_EQ(conn.getDoubleData(NodePath("/dev8000/oscs/0/freq")), 1.0e6);
  }
}

TEST(BinmsgConnection, CorruptedStreamedValueIsReportedOnceAndPollingGoesOn) {
  SimServerOptions options;
  options.misbehaviour = simserver::Misbehaviour::injectBytes;
  // A value message of tag 0 whose 3-byte payload ends inside its count.
  options.injectedBytes = {15, 0, 0, 0, 15, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1};
  Connected c(options);
  auto& conn = c.connection;
  EXPECT_TRUE(conn.asyncGetValueAsPollData(NodePath("/dev8000/oscs/0/freq"), 1));
  EXPECT_THAT(thrownBy<OXException>([&] { conn.poll(*c.event, 1000ms); }).what, HasSubstr("Corrupted data"));
  conn.getValueAsPollData(NodePath("/dev8000/oscs/0/freq"));
  conn.poll(*c.event, 1000ms);
  EXPECT_EQ(c.event->valueType, 32u);
  conn.poll(*c.event, 0ms);
  EXPECT_EQ(c.event->valueType, 0u);
}

TEST(BinmsgConnection, ListsNodesAsTextAndJson) {
  Connected c;
  auto& conn = c.connection;
  EXPECT_THAT(conn.listNodes(NodePaths("/dev8000/oscs"), 0), ElementsAre("/dev8000/oscs/0/freq"));
  const auto listing = boost::json::parse(conn.listNodesJson(NodePaths("/dev8000/demods"), 0)).as_object();
  EXPECT_TRUE(listing.contains("/dev8000/demods/0/rate"));
  EXPECT_EQ(listing.at("/dev8000/demods/0/rate").at("Type").as_string(), "Double");
  EXPECT_EQ(conn.listNodesJson(NodePaths("/dev8000/nothing"), 0), "{\n}\n");
}

TEST(BinmsgConnection, StreamsSubscribedSamplesIntoPolledEvents) {
  SimServerOptions options;
  options.streamRate = 20000;
  Connected c(options);
  auto& conn = c.connection;
  conn.subscribe(NodePath("/dev8000/demods/0/sample"));
  uint64_t lastTimestamp = 0;
  uint64_t samples = 0;
  while (samples < 2000) {
    conn.poll(*c.event, 1000ms);
    ASSERT_EQ(c.event->valueType, 3u);
    EXPECT_EQ(eventPathString(*c.event), "/DEV8000/DEMODS/0/SAMPLE");
    ASSERT_EQ(c.event->value, c.event->data);
    for (uint32_t i = 0; i < c.event->count; ++i) {
      uint64_t timestamp = 0;
      std::memcpy(&timestamp, c.event->data + 64 * i, sizeof timestamp);
      EXPECT_GT(timestamp, lastTimestamp);
      lastTimestamp = timestamp;
    }
    samples += c.event->count;
  }
  EXPECT_THAT(conn.unsubscribe(NodePath("/dev8000/demods/0/sample")),
              ElementsAre("/dev8000/demods/0/sample"));
  // What arrived before the synchronisation point is dropped.
  conn.sync();
  conn.poll(*c.event, 50ms);
  EXPECT_EQ(c.event->valueType, 0u);

  // Values asked for into the poll stream.
  conn.getValueAsPollData(NodePath("/dev8000/oscs/0/freq"));
  conn.poll(*c.event, 1000ms);
  EXPECT_EQ(c.event->valueType, 32u);
  EXPECT_TRUE(conn.asyncGetValueAsPollData(NodePath("/dev8000/oscs/0/freq"), 77));
  EXPECT_THROW(conn.getValueAsPollData(NodePath("/dev8000/nothing")), ApiNotFoundException);
}

// A peer that writes as fast as the socket takes it cuts messages at every
// receive boundary; each event must still be the next message, whole.
TEST(BinmsgConnection, PollsAStreamAtTheWiresPaceInOrderAndWhole) {
  auto ring = std::make_shared<const simserver::StreamRing>(simserver::smallValueRing(7, 1u << 20));
  simserver::StreamPeer peer(ring);
  BinmsgConnection connection;
  connection.connect("127.0.0.1", peer.port(), 6);
  connection.subscribe(NodePath("/dev8000/demods/0/sample"));
  auto event = std::make_unique<OXEvent>();
  std::size_t at = 0;
  for (uint64_t n = 0; n < 2 * ring->messages + 5; ++n) {
    if (at == ring->bytes.size()) at = 0;
    simserver::Decoder frame(ring->bytes, at + 4);
    const uint32_t length = frame.u32();
    simserver::Decoder value(ring->bytes, at + simserver::kHeaderBytes);
    at += length;
    const uint16_t valueType = value.u16();
    const uint32_t count = value.u32();
    std::string path = value.str();
    for (char& ch : path) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    const uint64_t timestamp = value.u64();
    const double expected = value.f64();

    connection.poll(*event, 5000ms);
    ASSERT_EQ(event->valueType, valueType) << "message " << n;
    ASSERT_EQ(event->count, count);
    ASSERT_EQ(eventPathString(*event), path);
    uint64_t gotTimestamp = 0;
    double got = 0;
    std::memcpy(&gotTimestamp, event->data, sizeof gotTimestamp);
    std::memcpy(&got, event->data + 8, sizeof got);
    ASSERT_EQ(gotTimestamp, timestamp);
    ASSERT_EQ(got, expected);
  }
}

TEST(BinmsgConnection, AssemblesStreamedScopeShots) {
  SimServerOptions options;
  options.scopeShotRate = 200;
  for (const auto& [level, valueType] : {std::pair<OXAPIVersion_enum, uint32_t>{1, 4}, {4, 35}, {6, 36}}) {
    SCOPED_TRACE(level);
    Connected c(options, level);
    c.connection.subscribe(NodePath("/dev8000/scopes/0/wave"));
    for (int shot = 0; shot < 3; ++shot) {
      c.connection.poll(*c.event, 2000ms);
      ASSERT_EQ(c.event->valueType, valueType);
      EXPECT_EQ(eventPathString(*c.event), "/DEV8000/SCOPES/0/WAVE");
      uint32_t samples = 0;
      std::memcpy(&samples, c.event->data + (level == 1 ? 20 : 84), sizeof samples);
      EXPECT_EQ(samples, 1024u);
    }
  }
}

// A shot of two frames whose pre-trigger asks for zeros of more than two
// blocks.
simserver::ScopeShotSpec longPreTriggerShot() {
  simserver::ScopeShotSpec spec;
  spec.dwordsPerFrame = 16;
  spec.length = 5000000;
  spec.preTrigger = 5000000 - 64;
  spec.triggerDistance = 63;
  return spec;
}

// A double value sent after a scope packet arrives, between the blocks of
// the packet's shot, and nothing is handed out twice. The packets: continuous
// frames whose leading zeros fill nearly a whole block (zeros, then the
// frame in a block of its own), and a shot of two frames whose pre-trigger
// asks for zeros of more than two blocks.
TEST(BinmsgConnection, ValuesBehindAScopeShotArriveBetweenItsBlocks) {
  simserver::ScopeShotSpec continuous;
  continuous.totalFrames = 0;
  continuous.frames = 1;
  continuous.dwordsPerFrame = 16;
  continuous.bothChannels = true;
  continuous.length = 2000000;
  continuous.preTrigger = 1048478;
  continuous.triggerDistance = 0;
  const simserver::ScopeShotSpec longPreTrigger = longPreTriggerShot();
  constexpr uint32_t kBlock = 4193928 / 2;
  constexpr uint32_t kDouble = 0;  // the double value in place of a block
  struct Case {
    const char* name;
    simserver::ScopeShotSpec spec;
    std::vector<uint32_t> events;  // scope blocks by their samples per channel
  };
  const Case cases[] = {
      {"continuous frames", continuous, {1048478, kDouble, 16}},
      {"long pre-trigger", longPreTrigger, {kBlock, kDouble, kBlock, 5000000 - 2 * kBlock}},
  };
  simserver::Encoder value;
  value.u16(32).u32(1).str("/dev8000/oscs/0/freq").u64(1000).f64(2.5e6);
  const auto valueFrame = simserver::encodeFrame(15, 0, value.bytes());
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    SimServerOptions options;
    options.misbehaviour = simserver::Misbehaviour::injectBytes;
    options.injectedBytes =
        simserver::encodeFrame(15, 0, simserver::scopePacketPayload("/dev8000/scopes/0/wave", k.spec));
    options.injectedBytes.insert(options.injectedBytes.end(), valueFrame.begin(), valueFrame.end());
    Connected c(options);
    auto& conn = c.connection;
    EXPECT_TRUE(conn.asyncGetValueAsPollData(NodePath("/dev8000/oscs/0/freq"), 1));
    for (const uint32_t samples : k.events) {
      conn.poll(*c.event, 2000ms);
      if (samples == kDouble) {
        ASSERT_EQ(c.event->valueType, 32u);
        EXPECT_EQ(eventPathString(*c.event), "/DEV8000/OSCS/0/FREQ");
        double got = 0;
        std::memcpy(&got, c.event->data + 8, sizeof got);
        EXPECT_EQ(got, 2.5e6);
        continue;
      }
      ASSERT_EQ(c.event->valueType, 36u);
      uint32_t got = 0;
      std::memcpy(&got, c.event->data + 84, sizeof got);
      EXPECT_EQ(got, samples);
    }
    conn.poll(*c.event, 50ms);
    EXPECT_EQ(c.event->valueType, 0u);
  }
}

// A sync drops what streamed before its answer, the scope packet whose
// first block was just handed out included: the values asked for after the
// sync come out in the order they arrived.
TEST(BinmsgConnection, ValuesAfterASyncThatDroppedAScopeShotComeInOrder) {
  SimServerOptions options;
  options.misbehaviour = simserver::Misbehaviour::injectBytes;
  options.injectedBytes = simserver::encodeFrame(
      15, 0, simserver::scopePacketPayload("/dev8000/scopes/0/wave", longPreTriggerShot()));
  Connected c(options);
  auto& conn = c.connection;
  EXPECT_TRUE(conn.asyncGetValueAsPollData(NodePath("/dev8000/oscs/0/freq"), 1));
  conn.poll(*c.event, 2000ms);
  ASSERT_EQ(c.event->valueType, 36u) << "the shot's first block";
  conn.sync();
  const std::pair<const char*, const char*> paths[] = {{"/dev8000/oscs/0/freq", "/DEV8000/OSCS/0/FREQ"},
                                                       {"/dev8000/sigouts/0/on", "/DEV8000/SIGOUTS/0/ON"}};
  for (const auto& [path, upper] : paths) EXPECT_TRUE(conn.asyncGetValueAsPollData(NodePath(path), 2));
  // A request after them: its wait receives their values first.
  EXPECT_EQ(conn.getDoubleData(NodePath("/dev8000/oscs/0/freq")), 1e6);
  for (const auto& [path, upper] : paths) {
    // The value, then the answer to its request.
    for (const uint32_t type : {path == paths[0].first ? 32u : 33u, 50u}) {
      conn.poll(*c.event, 2000ms);
      EXPECT_EQ(eventPathString(*c.event), upper);
      EXPECT_EQ(c.event->valueType, type);
    }
  }
  conn.poll(*c.event, 50ms);
  EXPECT_EQ(c.event->valueType, 0u);
}

// The streamed backlog is dropped when nobody polled for the watchdog's
// limit before a request; a reply that itself takes longer than the limit,
// behind the stream, leaves the backlog to the polls that follow.
TEST(BinmsgConnection, AReplyWaitingBehindTheStreamKeepsTheBacklogASilenceBeforeARequestDropsIt) {
  testing::CapturedLog log;
  SimServerOptions options;
  options.streamRate = 2000;
  options.getReplyDelay = 1500ms;
  SimServer server(options);
  BinmsgConnectionOptions connectionOptions = shortTimeouts();
  connectionOptions.pollWatchdog = 1000ms;
  BinmsgConnection conn(connectionOptions);
  conn.connect("127.0.0.1", server.port(), 6);
  auto event = std::make_unique<OXEvent>();
  // The demodulator samples' numbers (their dio word) from the next poll on.
  auto pollNumbers = [&] {
    conn.poll(*event, 2000ms);
    std::vector<uint32_t> numbers;
    if (event->valueType != 3u) return numbers;
    for (uint32_t i = 0; i < event->count; ++i) {
      uint32_t number = 0;
      std::memcpy(&number, event->data + sizeof(OXDemodSample) * i + offsetof(OXDemodSample, dioBits),
                  sizeof number);
      numbers.push_back(number);
    }
    return numbers;
  };
  conn.subscribe(NodePath("/dev8000/demods/0/sample"));
  std::vector<uint32_t> numbers;
  for (int k = 0; k < 50 && numbers.empty(); ++k) numbers = pollNumbers();
  ASSERT_FALSE(numbers.empty()) << "no samples streamed";
  const NodePath frequency("/dev8000/oscs/0/freq");

  EXPECT_EQ(conn.getDoubleData(frequency), 1e6);
  const uint32_t beforeReply = numbers.back();
  uint32_t last = beforeReply;
  for (int k = 0; k < 20; ++k) {
    for (const uint32_t number : pollNumbers()) {
      ASSERT_EQ(number, last + 1) << "a sample lost after the slow reply";
      last = number;
    }
  }
  ASSERT_GT(last, beforeReply) << "no samples polled after the slow reply";
  EXPECT_FALSE(log.contains("No poll within")) << "the wait for the reply is no silence";

  // The next slow reply brings in a backlog; nobody polls it for longer than
  // the limit, and the request after that silence drops it.
  EXPECT_EQ(conn.getDoubleData(frequency), 1e6);
  std::this_thread::sleep_for(1500ms);
  conn.setIntegerData(NodePath("/dev8000/sigouts/0/on"), 1, SetValueMode::Sync);
  EXPECT_TRUE(log.contains("No poll within 10 sec. Dropped pending data to avoid memory overflow."));
  numbers = pollNumbers();
  ASSERT_FALSE(numbers.empty());
  EXPECT_GT(numbers.front(), last + 1) << "the backlog was dropped";
}

TEST(BinmsgConnection, NodeEventsOfAMultiNodeReadOutliveTheConnection) {
  Connected c;
  auto events = c.connection.getNodes(NodePaths("/dev8000/oscs,/dev8000/sigouts/0/on"), 0);
  ASSERT_EQ(events.size(), 2u);
  c.connection.disconnect();
  events[0]->fill(*c.event);
  EXPECT_EQ(eventPathString(*c.event), "/dev8000/oscs/0/freq");
  EXPECT_EQ(c.event->valueType, 32u);
  double value = 0;
  std::memcpy(&value, c.event->data + 8, sizeof value);
  EXPECT_DOUBLE_EQ(value, 1.0e6);

  c.connection.connect("127.0.0.1", c.server.port(), 6);
  EXPECT_THAT(thrownBy<OXException>([&] { c.connection.getNodes(NodePaths("/dev8000/nothing"), 0); }).what,
              HasSubstr("Getting one or more nodes from the data server failed."));
}

struct CountingProgress : ProgressCallback {
  void operator()(double fraction) override { fractions.push_back(fraction); }
  std::vector<double> fractions;
};

TEST(BinmsgConnection, UploadsVectorsInAcknowledgedChunks) {
  Connected c;
  auto& conn = c.connection;
  const NodePath wave("/dev8000/awgs/0/waveform/waves/0");
  auto progress = std::make_shared<CountingProgress>();
  conn.setProgressCallback(progress);
  std::vector<double> values(300);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = 0.5 * static_cast<double>(i);
  conn.setVector(wave, values.data(), OX_VECTOR_ELEMENT_DOUBLE, values.size(), SetValueMode::Plain);
  EXPECT_EQ(c.server.vectorChunks(), 3u);  // 128 + 128 + 44 elements
  EXPECT_THAT(progress->fractions, ElementsAre(0.0, 128.0 / 300, 256.0 / 300, 1.0));
  auto stored = c.server.tree().get(wave.str());
  ASSERT_EQ(stored->bytes.size(), values.size() * 8);
  EXPECT_EQ(std::memcmp(stored->bytes.data(), values.data(), stored->bytes.size()), 0);

  // An empty vector still sends one chunk; text ends at its first NUL.
  conn.setVector(wave, nullptr, OX_VECTOR_ELEMENT_DOUBLE, 0, SetValueMode::Plain);
  EXPECT_EQ(c.server.vectorChunks(), 4u);
  conn.setVector(wave, "abc\0defghi", OX_VECTOR_ELEMENT_ASCIIZ, 10, SetValueMode::Plain);
  stored = c.server.tree().get(wave.str());
  EXPECT_EQ(std::string(stored->bytes.begin(), stored->bytes.end()), "abc");
}

TEST(BinmsgConnection, TransactionsGoOutTogetherWithTheirEnd) {
  Connected c;
  auto& conn = c.connection;
  conn.beginTransaction();
  conn.setDoubleData(NodePath("/dev8000/oscs/0/freq"), 3.0e6, SetValueMode::Transactional);
  conn.setIntegerData(NodePath("/dev8000/sigouts/0/on"), 1, SetValueMode::Transactional);
  EXPECT_EQ(c.server.tree().get("/dev8000/oscs/0/freq")->d, 1.0e6) << "held back until the end";
  conn.endTransaction();
  EXPECT_EQ(c.server.transactionsEnded(), 1u);
  EXPECT_EQ(c.server.tree().get("/dev8000/oscs/0/freq")->d, 3.0e6);
  EXPECT_EQ(c.server.tree().get("/dev8000/sigouts/0/on")->i, 1);
}

TEST(BinmsgConnection, ConnectsAndDisconnectsDevices) {
  Connected c;
  c.connection.updateDevices();
  c.connection.connectDevice(DeviceSerial("dev8000"), 2, "");
  EXPECT_THAT(c.server.connectedDevices(), ElementsAre("dev8000"));
  c.connection.disconnectDevice(DeviceSerial("dev8000"));
  EXPECT_TRUE(c.server.connectedDevices().empty());
}

TEST(BinmsgConnection, RefusedConnectsLeaveNothingBehind) {
  SimServer server;
  BinmsgConnection conn(shortTimeouts());
  EXPECT_THROW(conn.connect("127.0.0.1", server.port(), 3), ApiLevelException);
  EXPECT_EQ(server.acceptedConnections(), 0u);

  // A session with streamed data queued is replaced by a connect that fails:
  // nothing of the old session may stay queued.
  SimServerOptions refusing;
  refusing.misbehaviour = simserver::Misbehaviour::refuseHello;
  refusing.refuseCode = 0x801D;
  SimServer refuser(refusing);
  conn.connect("127.0.0.1", server.port(), 6);
  conn.subscribe(NodePath("/dev8000/demods/0/sample"));
  conn.getDoubleData(NodePath("/dev8000/oscs/0/freq"));
  std::this_thread::sleep_for(50ms);
  conn.getDoubleData(NodePath("/dev8000/oscs/0/freq"));
  EXPECT_GT(conn.queuedMessages(), 0u);
  EXPECT_EQ(thrownBy<ApiServerException>([&] { conn.connect("127.0.0.1", refuser.port(), 6); }).code, 0x801D);
  EXPECT_FALSE(conn.isConnected());
  EXPECT_EQ(conn.connectionApiLevel(), 1);
  EXPECT_EQ(conn.queuedMessages(), 0u);

  conn.connect("127.0.0.1", server.port(), 5);
  EXPECT_DOUBLE_EQ(conn.getDoubleData(NodePath("/dev8000/oscs/0/freq")), 1.0e6);
}

TEST(BinmsgConnection, FailedConnectLogsTheNoteItWasGiven) {
  testing::CapturedLog log;
  BinmsgConnectionOptions options = shortTimeouts();
  options.connectFailureNote = "only the binary protocol was tried";
  BinmsgConnection conn(options);
  uint16_t unused = 0;
  {
    SimServer probe;
    unused = probe.port();
  }
  EXPECT_THROW(conn.connect("127.0.0.1", unused, 6), ApiConnectionException);
  EXPECT_TRUE(log.contains("only the binary protocol was tried"));
}

TEST(BinmsgConnection, LastMessageBeforeTheServerClosesIsNotLost) {
  // The server writes a whole message and closes at once.
  SimServerOptions answering;
  answering.misbehaviour = simserver::Misbehaviour::answerThenClose;
  Connected c(answering);
  EXPECT_DOUBLE_EQ(c.connection.getDoubleData(NodePath("/dev8000/oscs/0/freq")), 1.0e6);
  // Then it is gone, closed or, when the next request arrived before the
  // close, reset.
  EXPECT_THAT(
      thrownBy<OXException>([&] { c.connection.getDoubleData(NodePath("/dev8000/oscs/0/freq")); }),
      Threw<OXException>(0x8000, ::testing::AnyOf("Connection lost. The server closed the connection.",
                                                  "Connection lost. Connection reset by peer during Read.")));

  SimServerOptions refusing;
  refusing.misbehaviour = simserver::Misbehaviour::refuseHelloAndClose;
  refusing.refuseCode = 0x8009;
  SimServer refuser(refusing);
  BinmsgConnection conn(shortTimeouts());
  EXPECT_EQ(thrownBy<ApiServerException>([&] { conn.connect("127.0.0.1", refuser.port(), 6); }).code, 0x8009);
}

// A server that streamed and then went away: what it sent last may wait in
// the socket before its end, which a plain look leaves for the next read
// (the data first). The look before work finds the server gone at once, as
// a read that came to the end would.
TEST(BinmsgConnection, TheLookBeforeWorkFindsAServerGoneBehindWhatItSentLast) {
  SimServerOptions options;
  options.streamRate = 20000;
  Connected c(options);
  c.connection.subscribe(NodePath("/dev8000/demods/0/sample"));
  ASSERT_TRUE(testing::waitFor([&] { return c.server.streamedSamples() > 0; }, 5s));
  c.server.stop();
  EXPECT_THAT(thrownBy<OXException>([&] { c.connection.checkLinkBeforeWork(); }),
              Threw<OXException>(0x8000, "Connection lost. The server closed the connection."));
  EXPECT_FALSE(c.connection.isConnected());
  EXPECT_THAT(thrownBy<OXException>([&] { c.connection.checkLink(); }),
              Threw<OXException>(0x8000, "Connection lost. The server closed the connection."))
      << "for good";
}

TEST(BinmsgConnection, SynchronisesWithTheOldServerGenerationThroughTheEcho) {
  SimServerOptions options;
  options.banner = simserver::kt2Banner();
  Connected c(options, 1);
  auto& conn = c.connection;
  EXPECT_TRUE(conn.isKt2Server());
  EXPECT_FALSE(conn.hasTransactionSupport());
  conn.sync();
  conn.echoDevice(DeviceSerial("dev8000"));
  // Transactions become plain writes closed by a synchronisation.
  conn.beginTransaction();
  conn.setDoubleData(NodePath("/dev8000/oscs/0/freq"), 4.0e6, SetValueMode::Transactional);
  conn.endTransaction();
  EXPECT_EQ(c.server.tree().get("/dev8000/oscs/0/freq")->d, 4.0e6);
  // Errors of this generation carry their code alone.
  EXPECT_EQ(thrownBy<ApiServerException>([&] { conn.getNodes(NodePaths("/dev8000/oscs"), 0); }).code, 0x800E);
  EXPECT_FALSE(conn.asyncSubscribe(NodePath("/dev8000/demods/0/sample"), true, 5));
}

// The old generation has no sync message: the library polls for the echo
// itself and drops every other event it meets, the queued ones included.
TEST(BinmsgConnection, SyncWithTheOldServerGenerationDropsQueuedEvents) {
  SimServerOptions options;
  options.banner = simserver::kt2Banner();
  Connected c(options, 1);
  auto& conn = c.connection;
  conn.getValueAsPollData(NodePath("/dev8000/oscs/0/freq"));
  conn.poll(*c.event, 1000ms);
  EXPECT_EQ(c.event->count, 1u) << "without a sync the value is polled";

  for (const bool echo : {false, true}) {
    conn.getValueAsPollData(NodePath("/dev8000/oscs/0/freq"));
    if (echo) {
      conn.echoDevice(DeviceSerial("dev8000"));
    } else {
      conn.sync();
    }
    conn.poll(*c.event, 200ms);
    EXPECT_EQ(c.event->count, 0u) << (echo ? "echoDevice" : "sync") << " dropped the queued value";
  }
}

}  // namespace
}  // namespace orvex
