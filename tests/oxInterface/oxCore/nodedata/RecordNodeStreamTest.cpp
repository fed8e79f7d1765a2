// Record nodes filled through a client session from the simulated server:
// aux-input, DIO, impedance and counter streams with a lost sample, tree
// changes, byte arrays and strings, and the replies to asynchronous
// requests. Nodes come from the session's node seam, as the library's own
// factory would make them.
#include "io/protocol/session/client/client_connection_factory.hpp"
#include "oxInterface/oxCore/nodedata/OxDataAuxDio.hpp"
#include "oxInterface/oxCore/nodedata/OxDataByteArray.hpp"
#include "oxInterface/oxCore/nodedata/OxDataCounterTrigger.hpp"
#include "oxInterface/oxCore/nodedata/OxDataImpedance.hpp"
#include "oxInterface/oxCore/nodedata/OxDataTreeChange.hpp"
#include "oxInterface/oxCore/session/ClientSession.hpp"
#include "simserver/sim_record_streams.hpp"
#include "simserver/sim_server.hpp"
#include "support/wait_for.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace orvex {
namespace {

using namespace std::chrono_literals;

// A session's own services: the library's node factory makes every node.
ClientSessionServices recordServices() { return defaultClientSessionServices(); }

constexpr uint64_t step = 600;  // ticks per sample at 100000 samples/s
constexpr uint64_t lostAt = 100;
constexpr uint64_t firstStamp = 1000;

struct StreamSession {
  explicit StreamSession(OXAPIVersion_enum level = OX_API_LEVEL_6) : server(options()) {
    session = std::make_unique<ClientSession>("127.0.0.1", server.port(),
                                              factory.makeClientConnection(ServerKind::automatic), level,
                                              recordServices());
    session->connect();
  }

  static simserver::SimServerOptions options() {
    simserver::SimServerOptions o;
    o.tree = simserver::SimNodeTree::demo("dev8047");
    simserver::addRecordStreams(o.tree, "dev8047");
    // Asked by reads through the session.
    o.tree.setDouble("/dev8047/system/properties/timebase", 1.0 / simserver::kSimClockBase);
    o.streamRate = 0;
    o.stampRate = 100000;
    o.streamBatch = 64;
    o.streamJumps = {{lostAt, step}};
    return o;
  }

  // Polls until `done` holds, each event appended to the node of its path
  // made through the session's seam (holes filled in new nodes).
  void pollUntil(const std::function<bool()>& done) {
    auto event = std::make_unique<OXEvent>();
    EXPECT_TRUE(testing::waitFor(
        [&] {
          if (done()) return true;
          session->poll(*event, 100ms);
          if (event->valueType == 0) return false;
          // Events carry their paths in upper case.
          std::string path = eventPathString(*event);
          for (char& c : path) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
          auto& node = nodes[path];
          if (!node) {
            node = recordServices().makeEmptyNode(*event, session->apiLevel());
            node->setFillHoles(true);
          }
          node->appendData(*event);
          return false;
        },
        20s, 0ms))
        << "the streams did not deliver within 20 s";
  }

  template <class T>
  const oxData<T>* node(const std::string& path) const {
    const auto found = nodes.find(path);
    return found == nodes.end() ? nullptr : dynamic_cast<const oxData<T>*>(found->second.get());
  }

  template <class T>
  std::size_t held(const std::string& path) const {
    const auto* n = node<T>(path);
    return n == nullptr ? 0 : n->chunks()[0]->data.size();
  }

  simserver::SimServer server;
  MainClientConnectionFactory factory;
  std::unique_ptr<ClientSession> session;
  std::map<std::string, std::unique_ptr<OxNode>> nodes;
};

// Record i of a filled stream is sample i, or sample i - 1 once the hole
// at `lostAt` is behind it; nullopt for the hole.
std::optional<uint64_t> sampleOfRecord(std::size_t i) {
  if (i < lostAt) return i;
  if (i == lostAt) return std::nullopt;
  return i - 1;
}

uint64_t stampOfRecord(std::size_t i) { return firstStamp + i * step; }

template <class T, class Check>
void expectStream(const StreamSession& s, const std::string& path, std::size_t wanted, Check check) {
  SCOPED_TRACE(path);
  const auto* node = s.node<T>("/dev8047" + path);
  ASSERT_NE(node, nullptr);
  const auto& records = node->chunks()[0]->data;
  ASSERT_GE(records.size(), wanted);
  for (std::size_t i = 0; i < records.size(); ++i) {
    ASSERT_EQ(records[i].timestamp, stampOfRecord(i)) << "record " << i;
    check(records[i], sampleOfRecord(i), i);
  }
  EXPECT_TRUE(node->chunks()[0]->timing.dataLoss);
  EXPECT_EQ(node->chunks()[0]->timing.minDelta, step);
  EXPECT_EQ(node->lastChunkTimestamp(), records.back().timestamp);
}

TEST(RecordNodeStream, SampleStreamsArriveWholeWithTheLostSampleFilled) {
  StreamSession s;
  const std::vector<std::string> paths = {"/auxins/0/sample", "/dios/0/input", "/imps/0/sample",
                                          "/cnts/0/sample"};
  for (const auto& p : paths) s.session->subscribe(NodePath("/dev8047" + p));
  constexpr std::size_t wanted = 600;
  s.pollUntil([&] {
    return s.held<CoreAuxInSample>("/dev8047/auxins/0/sample") >= wanted &&
           s.held<CoreDioSample>("/dev8047/dios/0/input") >= wanted &&
           s.held<CoreImpedanceSample>("/dev8047/imps/0/sample") >= wanted &&
           s.held<CoreCounterSample>("/dev8047/cnts/0/sample") >= wanted;
  });
  for (const auto& p : paths) s.session->unsubscribe(NodePath("/dev8047" + p));

  expectStream<CoreAuxInSample>(s, "/auxins/0/sample", wanted, [](const auto& r, auto n, std::size_t i) {
    if (!n) {
      EXPECT_TRUE(std::isnan(r.ch0) && std::isnan(r.ch1)) << i;
      return;
    }
    const double phase = 6.283185307179586 * static_cast<double>(*n % 1000) / 1000.0;
    EXPECT_DOUBLE_EQ(r.ch0, std::cos(phase)) << i;
    EXPECT_DOUBLE_EQ(r.ch1, std::sin(phase)) << i;
  });
  expectStream<CoreDioSample>(s, "/dios/0/input", wanted, [](const auto& r, auto n, std::size_t i) {
    EXPECT_EQ(r.bits, n ? static_cast<uint32_t>(*n) : 0u) << i;
  });
  expectStream<CoreImpedanceSample>(s, "/imps/0/sample", wanted, [](const auto& r, auto n, std::size_t i) {
    if (!n) {
      EXPECT_TRUE(std::isnan(r.realZ) && std::isnan(r.bias) && r.flags == 0 && r.trigger == 0) << i;
      return;
    }
    const auto v = static_cast<double>(*n);
    EXPECT_TRUE(r.realZ == v && r.imagZ == -v && r.frequency == 1000 + v && r.phase == 0.5 && r.flags == *n &&
                r.trigger == *n % 4 && r.param0 == 2 * v && r.param1 == 3 * v && r.drive == 0.1 &&
                r.bias == -0.1)
        << i;
  });
  expectStream<CoreCounterSample>(s, "/cnts/0/sample", wanted, [](const auto& r, auto n, std::size_t i) {
    EXPECT_EQ(r.counter, n ? static_cast<int32_t>(*n) : 0) << i;
    EXPECT_EQ(r.trigger, n ? static_cast<uint32_t>(*n % 4) : 0u) << i;
  });
}

TEST(RecordNodeStream, TreeChangesArriveInOrder) {
  StreamSession s;
  s.session->subscribe(NodePath("/dev8047/tree/changes"));
  constexpr std::size_t wanted = 300;
  s.pollUntil([&] { return s.held<CoreTreeChange>("/dev8047/tree/changes") >= wanted; });
  s.session->unsubscribe(NodePath("/dev8047/tree/changes"));
  const auto* node = s.node<CoreTreeChange>("/dev8047/tree/changes");
  ASSERT_NE(node, nullptr);
  const auto& records = node->chunks()[0]->data;
  ASSERT_GE(records.size(), wanted);
  // Tree changes come as they happen: the lost step is no hole to fill.
  for (std::size_t n = 0; n < records.size(); ++n) {
    ASSERT_EQ(records[n].name, simserver::simTreeChangeName(n));
    EXPECT_EQ(records[n].action, n % 2 == 0 ? 1u : 2u);
    EXPECT_EQ(records[n].timestamp, firstStamp + (n + (n >= lostAt ? 1 : 0)) * step);
  }
  EXPECT_FALSE(node->chunks()[0]->timing.dataLoss);
  EXPECT_EQ(node->lastChunkTimestamp(), records.back().timestamp);
  EXPECT_TRUE(node->timestamped());
}

TEST(RecordNodeStream, ByteArraysAndRepliesReachTheirNodes) {
  for (const OXAPIVersion_enum level : {OX_API_LEVEL_5, OX_API_LEVEL_6}) {
    SCOPED_TRACE(level);
    StreamSession s(level);
    const std::string path = "/dev8047/features/devtype";
    const std::vector<uint8_t> value = {'K', 0, 'T', 0xFF, '2'};
    s.session->subscribe(NodePath(path));
    s.session->setByte(NodePath(path), value);
    s.session->asyncSubscribe(NodePath("/dev8047/dios/0/input"), 77);
    s.pollUntil([&] {
      return s.node<CoreAsyncReply>("/dev8047/dios/0/input") != nullptr &&
             (s.node<CoreString>(path) != nullptr || s.node<std::string>(path) != nullptr);
    });
    s.session->unsubscribe(NodePath("/dev8047/dios/0/input"));
    s.session->unsubscribe(NodePath(path));

    const std::string bytes(value.begin(), value.end());
    if (level >= OX_API_LEVEL_6) {
      const auto* strings = s.node<CoreString>(path);
      ASSERT_NE(strings, nullptr);
      ASSERT_EQ(strings->chunks()[0]->data.size(), 1u);
      EXPECT_EQ(strings->lastValue().value, bytes);
      EXPECT_NE(strings->lastValue().timestamp, 0u);
      EXPECT_EQ(strings->lastChunkTimestamp(), strings->lastValue().timestamp);
    } else {
      const auto* arrays = s.node<std::string>(path);
      ASSERT_NE(arrays, nullptr);
      EXPECT_EQ(arrays->chunks()[0]->data, std::vector<std::string>{bytes});
      EXPECT_NE(arrays->lastChunkTimestamp(), 0u);
    }
    const auto* replies = s.node<CoreAsyncReply>("/dev8047/dios/0/input");
    ASSERT_NE(replies, nullptr);
    ASSERT_EQ(replies->chunks()[0]->data.size(), 1u);
    EXPECT_EQ(replies->lastValue().tag, 77u);
    EXPECT_EQ(replies->lastValue().resultCode, 0u);

    // A read through the session makes its node through the same seam.
    const OxNodes read = s.session->get(NodePaths(path), 0);
    ASSERT_EQ(read.size(), 1u);
    if (level >= OX_API_LEVEL_6) {
      const auto& node = dynamic_cast<const oxData<CoreString>&>(*read[0]);
      EXPECT_EQ(node.lastValue().value, bytes);
    } else {
      const auto& node = dynamic_cast<const oxData<std::string>&>(*read[0]);
      EXPECT_EQ(node.lastValue(), bytes);
    }
  }
}

}  // namespace
}  // namespace orvex
