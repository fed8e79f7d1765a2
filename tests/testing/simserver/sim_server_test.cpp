#include "oxAPI.h"

#include "io/protocol/session/client/client_connection_factory.hpp"
#include "oxInterface/oxCore/nodedata/OxData.hpp"
#include "oxInterface/oxCore/session/ClientSession.hpp"
#include "simserver/golden_frames.hpp"
#include "simserver/sim_codec.hpp"
#include "simserver/sim_example_instrument.hpp"
#include "simserver/sim_link.hpp"
#include "simserver/sim_node_tree.hpp"
#include "simserver/sim_server.hpp"
#include "support/outside_reader.hpp"
#include "support/peer_process.hpp"
#include "support/wait_for.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace orvex::simserver {
namespace {

using golden::frames;
using orvex::ClientSession;

std::vector<uint8_t> payloadOf(const golden::GoldenFrame& f) {
  Encoder e;
  if (!f.path.empty()) e.str(f.path);
  e.raw(f.data.data(), f.data.size());
  return e.bytes();
}

TEST(SimCodec, EncodesAndDecodesTheGoldenFrames) {
  std::vector<uint8_t> stream;
  for (const auto& f : frames()) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(encodeFrame(f.type, f.tag, payloadOf(f)), f.bytes);
    stream.insert(stream.end(), f.bytes.begin(), f.bytes.end());
  }
  FrameCollector collector(1 << 20);
  std::vector<Frame> decoded;
  for (const uint8_t byte : stream) {  // one byte at a time
    collector.feed(&byte, 1);
    while (auto frame = collector.next()) decoded.push_back(*frame);
  }
  ASSERT_EQ(decoded.size(), frames().size());
  for (std::size_t i = 0; i < decoded.size(); ++i) {
    EXPECT_EQ(decoded[i].type, frames()[i].type);
    EXPECT_EQ(decoded[i].tag, frames()[i].tag);
    EXPECT_EQ(decoded[i].payload, payloadOf(frames()[i]));
  }
}

TEST(SimCodec, DecoderRefusesImpossibleLengths) {
  for (const uint32_t length : {0u, 11u, (1u << 20) + 1}) {
    FrameCollector collector(1 << 20);
    const auto header = encodeHeader(4, 1, length);
    collector.feed(header.data(), header.size());
    EXPECT_THROW(collector.next(), FrameError) << length;
  }
  std::vector<uint8_t> shortPayload = {1, 0};
  Decoder d(shortPayload);
  EXPECT_THROW(d.u32(), FrameError);
}

// Listing expressions: a "*" inside a path stands for the text of one level
// and the match takes the node and what lies below it.
TEST(SimNodeTree, WildcardsInsideAPathMatchWithinOneLevel) {
  SimNodeTree tree;
  for (const char* path : {"/dev2001/demods/0/rate", "/dev2001/demods/1/rate", "/dev3001/demods/0/rate",
                           "/dev3001/demods/0/rate/max", "/dev3001/demods/0/ratex", "/dev3001/oscs/0/freq",
                           "/zi/about/revision"}) {
    tree.setDouble(path, 1.0);
  }
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"/dev*/demods/0/rate",
       {"/dev2001/demods/0/rate", "/dev3001/demods/0/rate", "/dev3001/demods/0/rate/max"}},
      {"/DEV3*/DEMODS/0/RATE", {"/dev3001/demods/0/rate", "/dev3001/demods/0/rate/max"}},
      {"/*/demods/*/rate",
       {"/dev2001/demods/0/rate", "/dev2001/demods/1/rate", "/dev3001/demods/0/rate",
        "/dev3001/demods/0/rate/max"}},
      {"/dev2001/*/0", {"/dev2001/demods/0/rate"}},
      {"/*/about/revision", {"/zi/about/revision"}},
      {"/dev*rate", {}},
      {"/*/demods",
       {"/dev2001/demods/0/rate", "/dev2001/demods/1/rate", "/dev3001/demods/0/rate",
        "/dev3001/demods/0/rate/max", "/dev3001/demods/0/ratex"}},
      {"/*/oscs/0/fr", {}},
      {"/dev3001/demods/0/rate*",
       {"/dev3001/demods/0/rate", "/dev3001/demods/0/rate/max", "/dev3001/demods/0/ratex"}},
  };
  for (const auto& [expression, expected] : cases) EXPECT_EQ(tree.list(expression), expected) << expression;
}

TEST(SimServer, InProcessLifecycle) {
  uint16_t port = 0;
  {
    SimServer server;
    port = server.port();
    EXPECT_NE(port, 0);
    const int fd = connectLoopback(port);
    ASSERT_GE(fd, 0);
    char banner[128] = {};
    ASSERT_GT(::recv(fd, banner, sizeof banner - 1, 0), 0);
    EXPECT_EQ(std::string(banner), defaultBanner());
    ::close(fd);
  }  // stops with a connection still being served
  EXPECT_EQ(connectLoopback(port), -1) << "no longer listening";
}

// A session's thread ends with its connection: sessions one after another
// leave no thread (and no stack) behind, and the server still serves.
TEST(SimServer, SessionsOneAfterAnotherLeaveNoThreadBehind) {
  SimServer server;
  constexpr std::size_t kSessions = 3000;
  for (std::size_t n = 0; n < kSessions; ++n) {
    const int fd = connectLoopback(server.port());
    ASSERT_GE(fd, 0) << n;
    char banner[128] = {};
    ASSERT_GT(::recv(fd, banner, sizeof banner - 1, 0), 0) << n;
    ::close(fd);
  }
  EXPECT_EQ(server.acceptedConnections(), kSessions);
  EXPECT_TRUE(testing::waitFor([&] { return server.sessionThreads() == 0; }, std::chrono::seconds(60)))
      << server.sessionThreads() << " of " << kSessions << " sessions' threads are still kept";
  MainClientConnectionFactory factory;
  ClientSession session("127.0.0.1", server.port(), factory.makeClientConnection(ServerKind::binmsg), 6);
  session.connect();
  EXPECT_TRUE(session.isConnected());
  EXPECT_EQ(server.sessionThreads(), 1u);
}

// Many clients that connect at once all find room in the listening socket's
// queue while nothing accepts yet, as they do while the server's accepting
// thread takes them one by one: a client whose SYN finds the queue full is
// dropped by the kernel and waits seconds for its retransmissions (a burst of
// 64 clients at once saw some of them give up after 36 s).
TEST(SimServer, ABurstOfClientsFindsRoomBeforeTheFirstAccept) {
  uint16_t port = 0;
  const int listener = listenLoopback(0, port);
  constexpr int kClients = 128;
  std::vector<int> clients;
  for (int n = 0; n < kClients; ++n) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    clients.push_back(fd);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int status = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ASSERT_TRUE(status == 0 || errno == EINPROGRESS) << std::strerror(errno);
  }
  const auto connected = [&] {
    int count = 0;
    for (const int fd : clients) {
      pollfd p{fd, POLLOUT, 0};
      int error = 0;
      socklen_t length = sizeof error;
      if (::poll(&p, 1, 0) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 &&
          error == 0) {
        ++count;
      }
    }
    return count;
  };
  EXPECT_TRUE(testing::waitFor([&] { return connected() == kClients; }, std::chrono::seconds(20)))
      << connected() << " of " << kClients << " clients connected";
  for (const int fd : clients) ::close(fd);
  ::close(listener);
}

// A client dropped during the greeting is reported with the API levels the
// server takes: one of another level that leaves after the old
// generation's greeting, and a protocol line the server refuses.
TEST(SimServer, ARefusedClientIsToldTheLevelsTheServerTakes) {
  for (const bool kt2 : {true, false}) {
    SCOPED_TRACE(kt2 ? "old generation" : "current generation");
    std::mutex mutex;
    std::vector<std::string> reports;
    SimServerOptions options;
    if (kt2) options.banner = kt2Banner();
    options.reportRefusedClient = [&](const std::string& text) {
      std::lock_guard<std::mutex> lock(mutex);
      reports.push_back(text);
    };
    SimServer server(options);
    const auto reported = [&](const std::string& text) {
      return testing::waitFor(
          [&] {
            std::lock_guard<std::mutex> lock(mutex);
            return !reports.empty() && reports.back() == text;
          },
          std::chrono::seconds(10), std::chrono::milliseconds(5));
    };
    const std::string levels = kt2 ? "0 or 1" : "0, 1, 4, 5 or 6";
    if (kt2) {
      // The library's next attempt, through an orchestrator at the same
      // address, finds none at once.
      SimServerOptions withoutOrchestrator = options;
      withoutOrchestrator.relayLaterConnectionsTo = closedLoopbackPort();
      SimServer refusing(withoutOrchestrator);
      OXConnectionHandle handle = nullptr;
      ASSERT_EQ(oxAPIInit(&handle), OX_SUCCESS);
      EXPECT_NE(oxAPIConnectEx(handle, "127.0.0.1", refusing.port(), OX_API_LEVEL_6, nullptr), OX_SUCCESS);
      EXPECT_EQ(oxAPIDestroy(handle), OX_SUCCESS);
      EXPECT_TRUE(
          reported("a client left after the greeting without a protocol line (a client of another API "
                   "level refuses this server itself); this server takes clients of API level " +
                   levels + "."));
    }
    const int fd = connectLoopback(server.port());
    ASSERT_GE(fd, 0);
    char banner[128] = {};
    ASSERT_GT(::recv(fd, banner, sizeof banner - 1, 0), 0);
    const std::string line = "proto bin v9 r1\n";
    ASSERT_EQ(::send(fd, line.data(), line.size(), 0), static_cast<ssize_t>(line.size()));
    EXPECT_TRUE(
        reported("a client's protocol line 'proto bin v9 r1' was refused; this server takes clients of "
                 "API level " +
                 levels + "."));
    ::close(fd);
  }
}

// The program's help names the API levels of --kt2 and says of every module
// of the guide's list whether the server stands in for it.
TEST(SimServer, ProgramHelpNamesEveryModuleAndTheLevelsOfTheOldGeneration) {
  const std::string program = std::string(OX_TEST_BINARY_DIR) + "/testing/simserver/oxsimserver";
  const std::string help = testing::readWith({program, "--help"});
  EXPECT_NE(help.find("Its clients must ask for API level 0 or 1"), std::string::npos) << help;
  const std::size_t section = help.find("Modules it can stand in for");
  ASSERT_NE(section, std::string::npos) << help;
  const std::string modules = help.substr(section);
  std::ifstream guide(std::string(OX_TEST_SOURCE_DIR) + "/docs/modules.md");
  int names = 0;
  for (std::string row; std::getline(guide, row);) {
    // | "sweep" | 0 | ... and | "trigger", "record" | 2 | ...
    if (row.rfind("| \"", 0) != 0) continue;
    for (std::size_t open = row.find('"'); open < row.find(" | ", 1); open = row.find('"', open + 1)) {
      const std::size_t close = row.find('"', open + 1);
      const std::string name = row.substr(open + 1, close - open - 1);
      ++names;
      EXPECT_NE(modules.find(name), std::string::npos) << name;
      open = close;
    }
  }
  EXPECT_EQ(names, 15) << "the names of the guide's module table";
}

// What the program's help says a scope shot holds is what a client polls
// from the program's server: the first channel's ramp of 1024 raw samples
// one tick apart with its scaling, numbered from 1 on the connection, the
// trigger at the first sample on the shots' own clock.
TEST(SimServer, ScopeShotsHoldWhatTheProgramHelpSays) {
  const std::string program = std::string(OX_TEST_BINARY_DIR) + "/testing/simserver/oxsimserver";
  std::string help = testing::readWith({program, "--help"});
  for (std::size_t at = help.find("\n "); at != std::string::npos; at = help.find("\n ", at))
    help.replace(at, help.find_first_not_of(' ', at + 1) - at, " ");
  for (const char* promise :
       {"each shot holds 1024 samples of its first channel (input 0), one device tick apart",
        "the 16-bit values -1000, -999, ..., 23 (the same ramp in every shot) with the scaling 1/32768",
        "count on each connection from 1 (their sequence number)",
        "shot n's trigger, at its first sample, is at tick n x 1000000 - 23"}) {
    EXPECT_NE(help.find(promise), std::string::npos) << promise << "\n" << help;
  }

  SimServer server(exampleServerOptions({"dev8047"}));
  OXConnectionHandle handle = nullptr;
  ASSERT_EQ(oxAPIInit(&handle), OX_SUCCESS);
  ASSERT_EQ(oxAPIConnectEx(handle, "127.0.0.1", server.port(), OX_API_LEVEL_6, nullptr), OX_SUCCESS);
  ASSERT_EQ(oxAPISubscribe(handle, "/dev8047/scopes/0/wave"), OX_SUCCESS);
  OXEvent* event = oxAPIAllocateEventEx();
  const auto field = [&](std::size_t offset, auto value) {
    std::memcpy(&value, event->data + offset, sizeof value);
    return value;
  };
  uint32_t shots = 0;
  ASSERT_TRUE(testing::waitFor([&] {
    if (oxAPIPollDataEx(handle, event, 100) != OX_SUCCESS || event->count == 0) return false;
    EXPECT_EQ(event->valueType, static_cast<uint32_t>(OX_VALUE_TYPE_SCOPE_WAVE_LEVEL5));
    const uint32_t n = ++shots;
    // The scope wave's record as the scope page lays it out.
    EXPECT_EQ(field(60, uint32_t{}), n);
    EXPECT_EQ(field(8, uint64_t{}), n * uint64_t{1000000} - 23);
    EXPECT_DOUBLE_EQ(field(16, double{}), 1 / 60e6);
    EXPECT_EQ(field(24, uint32_t{}), 1u) << "the first channel alone";
    EXPECT_EQ(field(28, uint8_t{}), 0u) << "its input";
    EXPECT_EQ(field(44, float{}), 1.0f / 32768);
    EXPECT_EQ(field(83, uint8_t{}), 4u) << "int16 samples";
    EXPECT_EQ(field(84, uint32_t{}), 1024u);
    for (uint32_t k = 0; k < 1024; ++k) {
      if (field(376 + 2 * k, int16_t{}) == static_cast<int16_t>(k) - 1000) continue;
      ADD_FAILURE() << "sample " << k << " of shot " << n;
      break;
    }
    return shots == 3;
  }));
  oxAPIDeallocateEventEx(event);
  EXPECT_EQ(oxAPIDestroy(handle), OX_SUCCESS);
}

TEST(SimServer, ProgramPrintsItsPortAndStopsOnSignals) {
  const std::string program = std::string(OX_TEST_BINARY_DIR) + "/testing/simserver/oxsimserver";
  // The program is built with the tests: its absence is a build fault.
  ASSERT_TRUE(std::ifstream(program).good()) << "not built: " << program;
  for (const int signal : {SIGTERM, SIGINT}) {
    testing::PeerProcess peer({program});
    const std::string line = peer.readLine();
    const uint16_t port = testing::announcedPort(line);
    ASSERT_NE(port, 0) << line;

    const int fd = connectLoopback(port);
    EXPECT_GE(fd, 0);

    const int status = peer.stop(signal);
    ::close(fd);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "signal " << signal << ", status " << status;
  }
}

// The program's server refuses writes to what a device would not let a
// client change, so that one client cannot change another's time base.
TEST(SimServer, TheProgramsInstrumentRefusesWritesToItsProperties) {
  SimServer server(exampleServerOptions({"dev8047"}));
  OXConnectionHandle handle = nullptr;
  ASSERT_EQ(oxAPIInit(&handle), OX_SUCCESS);
  ASSERT_EQ(oxAPIConnectEx(handle, "127.0.0.1", server.port(), OX_API_LEVEL_6, nullptr), OX_SUCCESS);
  const auto lastError = [&] {
    char text[1024] = {};
    oxAPIGetLastError(handle, text, sizeof text);
    return std::string(text);
  };
  for (const char* path : {"/dev8047/system/properties/timebase", "/dev8047/system/fpgarevision",
                           "/ox/about/revision", "/dev8047/system/properties/maxfreq"}) {
    SCOPED_TRACE(path);
    double before = 0;
    ASSERT_EQ(oxAPIGetValueD(handle, path, &before), OX_SUCCESS) << lastError();
    EXPECT_EQ(oxAPISetValueD(handle, path, 1.0), OX_ERROR_READONLY);
    EXPECT_NE(lastError().find("is read-only"), std::string::npos) << lastError();
    EXPECT_EQ(oxAPISetValueI(handle, path, 1), OX_ERROR_READONLY);
    double value = 1.0;
    EXPECT_EQ(oxAPISyncSetValueD(handle, path, &value), OX_ERROR_READONLY);
    double after = 0;
    ASSERT_EQ(oxAPIGetValueD(handle, path, &after), OX_SUCCESS);
    EXPECT_EQ(after, before);
  }
  EXPECT_EQ(oxAPISetValueString(handle, "/dev8047/features/devtype", "KT2LI"), OX_ERROR_READONLY);
  // The settings stay writable.
  EXPECT_EQ(oxAPISetValueD(handle, "/dev8047/oscs/0/freq", 2e5), OX_SUCCESS) << lastError();
  EXPECT_EQ(oxAPIDestroy(handle), OX_SUCCESS);
}

// A multi-node read answers as a data server does: with the settings flag
// (8) only what a client may write and the device keeps, and otherwise a
// scope's shot as one value that decodes, not its stream's packets.
TEST(SimServer, AMultiNodeReadHonoursTheSettingsFlagAndGivesAScopeShotAsOneValue) {
  SimServer server(exampleServerOptions({"dev8047"}));
  MainClientConnectionFactory factory;
  ClientSession session("127.0.0.1", server.port(), factory.makeClientConnection(ServerKind::binmsg), 6);
  session.connect();
  std::set<std::string> settings;
  for (const auto& node : session.get(NodePaths(NodePath("/dev8047")), 8)) settings.insert(node->name());
  EXPECT_TRUE(settings.count("/dev8047/oscs/0/freq"));
  EXPECT_TRUE(settings.count("/dev8047/demods/0/timeconstant"));
  for (const char* left : {"/dev8047/scopes/0/wave", "/dev8047/demods/0/sample", "/dev8047/auxins/0/sample",
                           "/dev8047/system/properties/timebase", "/dev8047/features/devtype"}) {
    EXPECT_FALSE(settings.count(left)) << left;
  }
  OxNodes scope = session.get(NodePaths(NodePath("/dev8047/scopes/0/wave")), 0);
  ASSERT_EQ(scope.size(), 1u);
  EXPECT_EQ(scope[0]->name(), "/dev8047/scopes/0/wave");
  EXPECT_NE(dynamic_cast<oxData<CoreScopeWave>*>(scope[0].get()), nullptr);
  EXPECT_FALSE(scope[0]->isDataEmpty());
}

// An upload is received into the memory of the vector it replaces: each
// one, from either of two connections, whatever its length, leaves the node
// holding its own bytes and no byte of an earlier one.
TEST(SimServer, EachVectorUploadLeavesItsOwnBytesWhereverItWasReceived) {
  SimServerOptions options;
  options.tree.setVector("/dev1/awgs/0/elf/data", 2, {});
  SimServer server(std::move(options));
  MainClientConnectionFactory factory;
  ClientSession first("127.0.0.1", server.port(), factory.makeClientConnection(ServerKind::binmsg), 6);
  ClientSession second("127.0.0.1", server.port(), factory.makeClientConnection(ServerKind::binmsg), 6);
  first.connect();
  second.connect();
  const NodePath path("/dev1/awgs/0/elf/data");
  // Lengths of many chunks and of one word, longer and shorter than the one before.
  const std::size_t words[] = {300000, 500000, 70000, 500000, 1, 260000};
  for (std::size_t k = 0; k < std::size(words); ++k) {
    std::vector<uint32_t> image(words[k]);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint32_t>(k * 0x01000193u + i);
    (k % 2 == 0 ? first : second).setVector(path, image.data(), OX_VECTOR_ELEMENT_UINT32, image.size());
    const auto stored = server.tree().get(path.str());
    ASSERT_TRUE(stored) << k;
    const auto* bytes = reinterpret_cast<const uint8_t*>(image.data());
    EXPECT_EQ(stored->bytes, std::vector<uint8_t>(bytes, bytes + image.size() * sizeof(uint32_t))) << k;
  }
}

// A handle on the server of the program, with one event to poll into.
class ExampleClient {
 public:
  explicit ExampleClient(uint16_t port) {
    EXPECT_EQ(oxAPIInit(&handle_), OX_SUCCESS);
    EXPECT_EQ(oxAPIConnectEx(handle_, "127.0.0.1", port, OX_API_LEVEL_6, nullptr), OX_SUCCESS);
    event_ = oxAPIAllocateEventEx();
  }
  ~ExampleClient() {
    oxAPIDeallocateEventEx(event_);
    EXPECT_EQ(oxAPIDestroy(handle_), OX_SUCCESS);
  }
  OXConnectionHandle handle() const { return handle_; }
  // Polls what has come; keeps the samples of the demodulator and the time
  // stamps of the auxiliary input.
  void poll() {
    while (oxAPIPollDataEx(handle_, event_, 0) == OX_SUCCESS && event_->count > 0) {
      if (event_->valueType == OX_VALUE_TYPE_DEMOD_SAMPLE) {
        const auto* s = static_cast<const OXDemodSample*>(event_->value);
        demod.insert(demod.end(), s, s + event_->count);
      } else if (event_->valueType == OX_VALUE_TYPE_AUXIN_SAMPLE) {
        const auto* s = static_cast<const OXAuxInSample*>(event_->value);
        for (uint32_t k = 0; k < event_->count; ++k) aux.push_back(s[k].timeStamp);
      }
    }
  }
  std::vector<OXDemodSample> demod;
  std::vector<uint64_t> aux;

 private:
  OXConnectionHandle handle_ = nullptr;
  OXEvent* event_ = nullptr;
};

// The instruments of the program's server have one clock, as a device has:
// a stream subscribed on a later connection, or later on the same one,
// begins at the time the first has reached, on the same ticks, and a single
// read gives the sample of that time, not one of a clock of its own.
TEST(SimServer, EveryConnectionAndEverySingleReadSeeTheDevicesOneClock) {
  constexpr uint64_t kStep = 60000;  // ticks per sample at 1000 samples per second
  SimServer server(exampleServerOptions({"dev8047"}));
  ExampleClient first(server.port());
  ASSERT_EQ(oxAPISubscribe(first.handle(), "/dev8047/auxins/0/sample"), OX_SUCCESS);
  ASSERT_TRUE(testing::waitFor([&] {
    first.poll();
    return first.aux.size() >= 200;
  }));
  const uint64_t before = first.aux.back();

  ExampleClient second(server.port());
  OXDemodSample single{};
  ASSERT_EQ(oxAPIGetDemodSample(second.handle(), "/dev8047/demods/0/sample", &single), OX_SUCCESS);
  EXPECT_GE(single.timeStamp, before) << "a single read gives the sample of the device's now";
  EXPECT_EQ((single.timeStamp - kSimClockStart) % kStep, 0u) << "on the ticks of the streams";
  for (ExampleClient* client : {&second, &first}) {
    SCOPED_TRACE(client == &first ? "the first connection" : "the second connection");
    ASSERT_EQ(oxAPISubscribe(client->handle(), "/dev8047/demods/0/sample"), OX_SUCCESS);
    ASSERT_TRUE(testing::waitFor([&] {
      client->poll();
      return !client->demod.empty();
    }));
    EXPECT_GT(client->demod.front().timeStamp, before) << "it starts where the device's other stream is";
    EXPECT_EQ((client->demod.front().timeStamp - kSimClockStart) % kStep, 0u) << "on the same ticks";
  }
  // Both connections' samples at one time stamp are one sample.
  ASSERT_TRUE(testing::waitFor([&] {
    first.poll();
    second.poll();
    return first.demod.size() >= 50 && second.demod.size() >= 50;
  }));
  std::map<uint64_t, double> firstX;
  for (const OXDemodSample& s : first.demod) firstX[s.timeStamp] = s.x;
  std::size_t common = 0;
  for (const OXDemodSample& s : second.demod) {
    const auto found = firstX.find(s.timeStamp);
    if (found == firstX.end()) continue;
    ++common;
    EXPECT_NEAR(found->second, s.x, 1e-12) << "at " << s.timeStamp;
  }
  EXPECT_GE(common, 40u);
}

// A demodulator streams at the rate written to it, on every connection;
// and a NaN written to its oscillator makes its samples NaN only until the
// oscillator has a number again.
TEST(SimServer, ADemodulatorFollowsItsWrittenRateAndComesBackFromANaNOscillator) {
  constexpr const char* kSample = "/dev8047/demods/0/sample";
  SimServer server(exampleServerOptions({"dev8047"}));
  ExampleClient writer(server.port());
  ExampleClient reader(server.port());
  ASSERT_EQ(oxAPISubscribe(reader.handle(), kSample), OX_SUCCESS);
  const auto stepsOf = [&](uint64_t ticks) {
    return testing::waitFor([&] {
      reader.poll();
      const std::size_t n = reader.demod.size();
      return n >= 3 && reader.demod[n - 1].timeStamp - reader.demod[n - 2].timeStamp == ticks &&
             reader.demod[n - 2].timeStamp - reader.demod[n - 3].timeStamp == ticks;
    });
  };
  EXPECT_TRUE(stepsOf(60000)) << "1000 samples a second";
  ASSERT_EQ(oxAPISetValueD(writer.handle(), "/dev8047/demods/0/rate", 4000.0), OX_SUCCESS);
  EXPECT_TRUE(stepsOf(15000)) << "4000 samples a second after the write";
  double shown = 0;
  ASSERT_EQ(oxAPIGetValueD(reader.handle(), "/dev8047/demods/0/rate", &shown), OX_SUCCESS);
  EXPECT_EQ(shown, 4000.0);

  const auto lastX = [&](const std::function<bool(double)>& holds) {
    return testing::waitFor([&] {
      reader.demod.clear();
      reader.poll();
      return !reader.demod.empty() && holds(reader.demod.back().x);
    });
  };
  ASSERT_EQ(oxAPISetValueD(writer.handle(), "/dev8047/oscs/0/freq", std::nan("")), OX_SUCCESS);
  EXPECT_TRUE(lastX([](double x) { return std::isnan(x); }));
  // Half a line width above the 100 kHz centre: 10 mV / (1 + i), once the
  // 1 ms filter has settled.
  ASSERT_EQ(oxAPISetValueD(writer.handle(), "/dev8047/oscs/0/freq", 100500.0), OX_SUCCESS);
  EXPECT_TRUE(lastX([](double x) { return std::abs(x - 0.005) < 1e-9; }));
  OXDemodSample single{};
  ASSERT_EQ(oxAPIGetDemodSample(writer.handle(), kSample, &single), OX_SUCCESS);
  EXPECT_NEAR(single.x, 0.005, 1e-9) << "a single read of the other connection too";
}

// The program's single reads and rate nodes tell what its stream shows: a
// read of a demodulator's sample is the resonance at the oscillator's
// frequency, as the streamed samples are, and the rate node reads the rate
// the samples' time stamps follow.
TEST(SimServer, TheProgramsSingleReadsAndRateNodesAgreeWithItsStream) {
  const std::string program = std::string(OX_TEST_BINARY_DIR) + "/testing/simserver/oxsimserver";
  ASSERT_TRUE(std::ifstream(program).good()) << "not built: " << program;
  constexpr const char* kSample = "/dev8047/demods/0/sample";
  for (const int rate : {1000, 10000}) {
    SCOPED_TRACE(rate);
    testing::PeerProcess peer({program, "--device", "dev8047", "--rate", std::to_string(rate)});
    const uint16_t port = peer.readPort();
    ASSERT_NE(port, 0);
    OXConnectionHandle handle = nullptr;
    ASSERT_EQ(oxAPIInit(&handle), OX_SUCCESS);
    ASSERT_EQ(oxAPIConnectEx(handle, "127.0.0.1", port, OX_API_LEVEL_6, nullptr), OX_SUCCESS);
    double shown = 0;
    ASSERT_EQ(oxAPIGetValueD(handle, "/dev8047/demods/0/rate", &shown), OX_SUCCESS);
    EXPECT_EQ(shown, rate);

    // Half a line width above the 100 kHz centre: 10 mV / (1 + i).
    ASSERT_EQ(oxAPISetValueD(handle, "/dev8047/oscs/0/freq", 100500.0), OX_SUCCESS);
    OXDemodSample single{};
    ASSERT_EQ(oxAPIGetDemodSample(handle, kSample, &single), OX_SUCCESS);
    EXPECT_NEAR(single.x, 0.005, 1e-12);
    EXPECT_NEAR(single.y, -0.005, 1e-12);
    EXPECT_EQ(single.frequency, 100500.0);

    ASSERT_EQ(oxAPISubscribe(handle, kSample), OX_SUCCESS);
    OXEvent* event = oxAPIAllocateEventEx();
    ASSERT_NE(event, nullptr);
    std::vector<OXDemodSample> streamed;
    ASSERT_TRUE(testing::waitFor([&] {
      if (oxAPIPollDataEx(handle, event, 10) == OX_SUCCESS &&
          event->valueType == OX_VALUE_TYPE_DEMOD_SAMPLE) {
        const auto* samples = static_cast<const OXDemodSample*>(event->value);
        streamed.insert(streamed.end(), samples, samples + event->count);
      }
      return streamed.size() >= 2;
    }));
    for (const OXDemodSample& s : streamed) {
      EXPECT_NEAR(s.x, single.x, 1e-12);
      EXPECT_NEAR(s.y, single.y, 1e-12);
      EXPECT_EQ(s.frequency, single.frequency);
    }
    EXPECT_EQ(streamed[1].timeStamp - streamed[0].timeStamp, static_cast<uint64_t>(60e6 / rate))
        << "ticks of the 60 MHz clock per sample";
    // A read while the stream runs shows the stream's line too.
    ASSERT_EQ(oxAPIGetDemodSample(handle, kSample, &single), OX_SUCCESS);
    EXPECT_NEAR(single.x, 0.005, 1e-12);
    EXPECT_EQ(single.frequency, 100500.0);
    oxAPIDeallocateEventEx(event);
    EXPECT_EQ(oxAPIDestroy(handle), OX_SUCCESS);
  }
}

// The program's --late holds one stream back by the time it gives, so that
// the lateness of a busy link can be reproduced from outside: the newest
// sample of the late stream trails the other stream's by that much, and a
// --late that is not PATH:MS is refused as any unknown option is.
TEST(SimServer, TheProgramSendsAStreamLateByTheTimeItsOptionGives) {
  const std::string program = std::string(OX_TEST_BINARY_DIR) + "/testing/simserver/oxsimserver";
  ASSERT_TRUE(std::ifstream(program).good()) << "not built: " << program;
  for (const char* bad : {"/dev8047/demods/1/sample", "/dev8047/demods/1/sample:x",
                          "/dev8047/demods/1/sample:-5", "demods/1/sample:400"}) {
    EXPECT_EQ(testing::runReader({program, "--late", bad}).status, 2) << bad;
  }
  constexpr const char* kOnTime = "/dev8047/demods/0/sample";
  constexpr const char* kLate = "/dev8047/demods/1/sample";
  testing::PeerProcess peer(
      {program, "--device", "dev8047", "--rate", "1000", "--late", "/DEV8047/demods/1/sample:400"});
  const uint16_t port = peer.readPort();
  ASSERT_NE(port, 0);
  OXConnectionHandle handle = nullptr;
  ASSERT_EQ(oxAPIInit(&handle), OX_SUCCESS);
  ASSERT_EQ(oxAPIConnectEx(handle, "127.0.0.1", port, OX_API_LEVEL_6, nullptr), OX_SUCCESS);
  ASSERT_EQ(oxAPISubscribe(handle, kOnTime), OX_SUCCESS);
  ASSERT_EQ(oxAPISubscribe(handle, kLate), OX_SUCCESS);
  OXEvent* event = oxAPIAllocateEventEx();
  ASSERT_NE(event, nullptr);
  std::map<std::string, uint64_t> newest;
  // Both streams are under way and the late one has sent a second's worth.
  std::size_t lateSamples = 0;
  ASSERT_TRUE(testing::waitFor([&] {
    while (oxAPIPollDataEx(handle, event, 10) == OX_SUCCESS &&
           event->valueType == OX_VALUE_TYPE_DEMOD_SAMPLE && event->count > 0) {
      std::string path(reinterpret_cast<const char*>(event->path));
      for (char& c : path) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      const auto* samples = static_cast<const OXDemodSample*>(event->value);
      newest[path] = samples[event->count - 1].timeStamp;
      if (path == kLate) lateSamples += event->count;
      if (lateSamples >= 1000 && newest.count(kOnTime) == 1) return true;
    }
    return false;
  }));
  // 60,000 ticks of the 60 MHz clock a millisecond; the two streams go out
  // in the same turns of the server, so they differ by the lateness alone,
  // give or take the samples of a turn.
  const double trailMs =
      (static_cast<double>(newest[kOnTime]) - static_cast<double>(newest[kLate])) / 60000.0;
  EXPECT_NEAR(trailMs, 400, 50);
  oxAPIDeallocateEventEx(event);
  EXPECT_EQ(oxAPIDestroy(handle), OX_SUCCESS);
}

}  // namespace
}  // namespace orvex::simserver
