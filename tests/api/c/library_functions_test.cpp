// The exported handle, error, version and logging functions, called as a
// client would call them.

#include "oxAPI.h"

#include "api/c/connection_proxy.hpp"
#include "capnpkernel/test_kernel.hpp"
#include "orchestrator/test_orchestrator.hpp"
#include "simserver/sim_link.hpp"
#include "simserver/sim_server.hpp"
#include "support/captured_log.hpp"
#include "support/child_process.hpp"
#include "support/file_contents.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

class Handle {
 public:
  Handle() { EXPECT_EQ(oxAPIInit(&handle_), OX_SUCCESS); }
  ~Handle() {
    if (handle_ != nullptr) {
      EXPECT_EQ(oxAPIDestroy(handle_), OX_SUCCESS);
    }
  }
  OXConnectionHandle get() const { return handle_; }
  std::string lastError() const {
    char buffer[1024];
    EXPECT_EQ(oxAPIGetLastError(handle_, buffer, sizeof buffer), OX_SUCCESS);
    return buffer;
  }

 private:
  OXConnectionHandle handle_ = nullptr;
};

TEST(Handle, InitChecksItsPointer) {
  EXPECT_EQ(oxAPIInit(nullptr), OX_ERROR_INVALID_ARGUMENT);
  Handle handle;
  EXPECT_NE(handle.get(), nullptr);
  EXPECT_EQ(handle.lastError(), "");
}

TEST(Handle, ForeignAndDestroyedHandlesAreRefused) {
  // Memory that looks like nothing the library made, and a handle after its end.
  alignas(8) unsigned char foreign[64] = {};
  OXConnectionHandle destroyed = nullptr;
  ASSERT_EQ(oxAPIInit(&destroyed), OX_SUCCESS);
  ASSERT_EQ(oxAPIDestroy(destroyed), OX_SUCCESS);

  for (OXConnectionHandle bad :
       {reinterpret_cast<OXConnectionHandle>(foreign), destroyed, static_cast<OXConnectionHandle>(nullptr)}) {
    double value = 7.0;
    EXPECT_EQ(oxAPIGetValueD(bad, "/dev1/x", &value), OX_ERROR_CONNECTION);
    EXPECT_EQ(value, 7.0);
    EXPECT_EQ(oxAPIDisconnect(bad), OX_ERROR_CONNECTION);
    EXPECT_EQ(oxAPIConnect(bad, "127.0.0.1", 1), OX_ERROR_CONNECTION);
    int64_t integer = 0;
    EXPECT_EQ(oxAPIDiscoveryGetValueI(bad, "dev1", "serverport", &integer), OX_ERROR_CONNECTION);

    char buffer[16];
    const char* text = nullptr;
    EXPECT_EQ(oxAPIDestroy(bad), OX_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(oxAPIGetLastError(bad, buffer, sizeof buffer), OX_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(oxAPIDiscoveryFind(bad, "dev1", &text), OX_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(oxAPIDiscoveryGet(bad, "dev1", &text), OX_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(oxAPIDiscoveryGetValueS(bad, "dev1", "owner", &text), OX_ERROR_INVALID_ARGUMENT);
  }
  for (unsigned char byte : foreign) EXPECT_EQ(byte, 0);
}

// The allocator gives a new record the memory of one just freed: a late call
// on a destroyed handle must still be refused, never act on the handle that
// oxAPIInit made after it.
TEST(Handle, ADestroyedHandleNeverNamesALaterOne) {
  orvex::simserver::SimServer server;
  for (int round = 0; round < 1000; ++round) {
    OXConnectionHandle stale = nullptr;
    ASSERT_EQ(oxAPIInit(&stale), OX_SUCCESS);
    ASSERT_EQ(oxAPIDestroy(stale), OX_SUCCESS);
    Handle fresh;
    ASSERT_NE(fresh.get(), stale) << "round " << round;
    // Whatever the allocator does (the sanitizers' keeps freed memory back
    // for a while), a handle that is not its record's address cannot come
    // back with the record's memory.
    const std::shared_ptr<OXConnectionProxy> record = orvex::findConnectionProxy(fresh.get());
    ASSERT_NE(record, nullptr);
    ASSERT_NE(static_cast<const void*>(record.get()), static_cast<const void*>(fresh.get()));
    ASSERT_EQ(oxAPIConnectEx(stale, "127.0.0.1", server.port(), 6, nullptr), OX_ERROR_CONNECTION);
    ASSERT_EQ(oxAPIDestroy(stale), OX_ERROR_INVALID_ARGUMENT);
    int64_t revision = 0;
    ASSERT_EQ(oxAPIGetValueI(fresh.get(), "/ox/about/revision", &revision), OX_ERROR_CONNECTION)
        << "round " << round;
  }
}

TEST(Handle, NullArgumentsComeFirstAndLeaveTheLastErrorAlone) {
  Handle handle;
  double value = 0.0;
  ASSERT_EQ(oxAPIGetValueD(handle.get(), "/dev1/x", &value), OX_ERROR_CONNECTION);
  const std::string failure = handle.lastError();
  EXPECT_NE(failure.find("OXAPIConnectionException"), std::string::npos) << failure;

  EXPECT_EQ(oxAPIGetValueD(handle.get(), nullptr, &value), OX_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(oxAPIGetValueD(handle.get(), "/dev1/x", nullptr), OX_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(oxAPIConnectEx(handle.get(), nullptr, 1, 1, "wrong"), OX_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(oxAPIPollDataEx(handle.get(), nullptr, 0), OX_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(handle.lastError(), failure);
}

TEST(Handle, LastErrorLifeCycle) {
  Handle handle;
  double value = 0.0;
  // An invalid path fails before the missing connection is noticed.
  EXPECT_EQ(oxAPIGetValueD(handle.get(), "/dev1/bad path", &value), OX_ERROR_GENERAL);
  const std::string pathFailure = handle.lastError();
  EXPECT_FALSE(pathFailure.empty());

  // Asking, successfully or not, does not change it.
  char small[4];
  EXPECT_EQ(oxAPIGetLastError(handle.get(), small, sizeof small), OX_ERROR_LENGTH);
  // A buffer one byte short gets all but the last character, still with the
  // length code.
  std::string exact(pathFailure.size(), 'x');
  EXPECT_EQ(oxAPIGetLastError(handle.get(), exact.data(), static_cast<uint32_t>(exact.size())),
            OX_ERROR_LENGTH);
  EXPECT_EQ(std::string(exact.c_str()), pathFailure.substr(0, pathFailure.size() - 1));
  EXPECT_EQ(oxAPIGetLastError(handle.get(), exact.data(), 0), OX_ERROR_LENGTH);
  std::string fits(pathFailure.size() + 1, 'x');
  EXPECT_EQ(oxAPIGetLastError(handle.get(), fits.data(), static_cast<uint32_t>(fits.size())), OX_SUCCESS);
  EXPECT_EQ(std::string(fits.c_str()), pathFailure);
  EXPECT_EQ(handle.lastError(), pathFailure);

  // A successful call empties it.
  EXPECT_EQ(oxAPIDisconnect(handle.get()), OX_SUCCESS);
  EXPECT_EQ(handle.lastError(), "");
}

// Failure texts quote what the caller passed; they stay valid UTF-8 with
// their line feeds and tabs, and a buffer too small for them is cut between
// characters.
TEST(Handle, LastErrorIsWholeUtf8Characters) {
  Handle handle;
  double value = 0.0;
  EXPECT_EQ(oxAPIGetValueD(handle.get(), "/dev1/caf\xC3\xA9", &value), OX_ERROR_GENERAL);
  const std::string failure = handle.lastError();
  EXPECT_NE(failure.find("'\xC3\xA9' is disallowed"), std::string::npos) << failure;

  const std::size_t accent = failure.find("\xC3\xA9");
  for (const std::size_t size : {accent + 1, accent + 2}) {
    std::vector<char> buffer(size, 'x');
    EXPECT_EQ(oxAPIGetLastError(handle.get(), buffer.data(), static_cast<uint32_t>(size)), OX_ERROR_LENGTH);
    EXPECT_EQ(std::string(buffer.data()), failure.substr(0, accent)) << size;
  }

  EXPECT_EQ(oxAPIGetValueD(handle.get(), "/dev1/line\nfeed\ttab\r\x01", &value), OX_ERROR_GENERAL);
  const std::string escaped = handle.lastError();
  EXPECT_NE(escaped.find("line\nfeed\ttab\\r\\x01"), std::string::npos) << escaped;
}

TEST(Handle, WithoutConnectionNodeCallsFailAndDisconnectSucceeds) {
  Handle handle;
  double value = 0.0;
  OXAPIVersion_enum level = 0;
  EXPECT_EQ(oxAPIGetValueD(handle.get(), "/dev1/x", &value), OX_ERROR_CONNECTION);
  EXPECT_EQ(oxAPISetValueI(handle.get(), "/dev1/x", 1), OX_ERROR_CONNECTION);
  EXPECT_EQ(oxAPIUpdateDevices(handle.get()), OX_ERROR_CONNECTION);
  EXPECT_EQ(oxAPISubscribe(handle.get(), "/dev1/x"), OX_ERROR_CONNECTION);
  EXPECT_EQ(oxAPIGetConnectionAPILevel(handle.get(), &level), OX_ERROR_CONNECTION);
  OXEvent* event = oxAPIAllocateEventEx();
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(oxAPIPollDataEx(handle.get(), event, 0), OX_ERROR_CONNECTION);
  oxAPIDeallocateEventEx(event);
  EXPECT_EQ(oxAPIDisconnect(handle.get()), OX_SUCCESS);
  EXPECT_EQ(oxAPIDisconnect(handle.get()), OX_SUCCESS);
}

TEST(Handle, VectorWritesToWildcardsAreRefusedBeforeAnythingElse) {
  Handle handle;
  const double data[2] = {1.0, 2.0};
  EXPECT_EQ(oxAPISetVector(handle.get(), "/dev1/*/wave", data, OX_VECTOR_ELEMENT_DOUBLE, 2),
            OX_ERROR_SERVER_INTERNAL);
  EXPECT_NE(handle.lastError().find("Setting vector to wildcard paths is not supported."), std::string::npos);
  // The transactional form makes no such test and reaches the missing connection.
  EXPECT_EQ(oxAPITransactionalSetVector(handle.get(), "/dev1/*/wave", data, OX_VECTOR_ELEMENT_DOUBLE, 2),
            OX_ERROR_CONNECTION);
}

TEST(Handle, ImplementationNameMustMatchExactly) {
  Handle handle;
  double value = 0.0;
  ASSERT_EQ(oxAPIGetValueD(handle.get(), "/dev1/x", &value), OX_ERROR_CONNECTION);
  const std::string before = handle.lastError();
  for (const char* name : {"oxapi_core", "oxAPI_Cor", "oxAPI_Core_", ""}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(oxAPIConnectEx(handle.get(), "127.0.0.1", 1, 1, name), OX_ERROR_CONNECTION);
    EXPECT_EQ(handle.lastError(), before);
  }
  // The exact name is no different from no name: both try the server (nothing
  // listens on port 1) and fail the same way.
  const OXResult_enum unnamed = oxAPIConnectEx(handle.get(), "127.0.0.1", 1, 1, nullptr);
  const std::string unnamedError = handle.lastError();
  EXPECT_NE(unnamed, OX_SUCCESS);
  EXPECT_NE(unnamedError, before);
  EXPECT_EQ(oxAPIConnectEx(handle.get(), "127.0.0.1", 1, 1, OX_IMPLEMENTATION_NAME), unnamed);
  EXPECT_EQ(handle.lastError(), unnamedError);
}

TEST(Library, VersionRevisionAndImplementation) {
  const char* text = nullptr;
  ASSERT_EQ(oxAPIGetVersion(&text), OX_SUCCESS);
  EXPECT_STREQ(text, "23.02");
  ASSERT_EQ(oxAPIGetCommitHash(&text), OX_SUCCESS);
  ASSERT_EQ(std::strlen(text), 40u);
  EXPECT_EQ(std::strspn(text, "0123456789abcdef"), 40u);
  uint32_t revision = 0;
  ASSERT_EQ(oxAPIGetRevision(&revision), OX_SUCCESS);
  EXPECT_EQ(revision, 230241338u);
  EXPECT_EQ(oxAPIGetVersion(nullptr), OX_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(oxAPIGetCommitHash(nullptr), OX_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(oxAPIGetRevision(nullptr), OX_ERROR_INVALID_ARGUMENT);

  char buffer[16];
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(oxAPIListImplementations(buffer, 11), OX_ERROR_LENGTH);
  EXPECT_EQ(buffer[0], 'x');
  EXPECT_EQ(oxAPIListImplementations(buffer, 12), OX_SUCCESS);
  EXPECT_STREQ(buffer, "oxAPI_Core");
  EXPECT_EQ(oxAPIListImplementations(nullptr, 12), OX_ERROR_INVALID_ARGUMENT);
}

TEST(Library, ErrorTextsAndClasses) {
  struct Case {
    OXResult_enum code;
    const char* text;
    int32_t kind;
  };
  for (const Case& c : {Case{0x4004, "Unknown error code", 0x4000},
                        Case{0x800C, "Connection invalid", 0x8000}, Case{0, "Success (no error)", 0}}) {
    const char* text = nullptr;
    int32_t kind = -1;
    ASSERT_EQ(oxAPIGetError(c.code, &text, &kind), OX_SUCCESS);
    EXPECT_STREQ(text, c.text);
    EXPECT_EQ(kind, c.kind);
  }
  const char* text = nullptr;
  EXPECT_EQ(oxAPIGetError(0x8010, &text, nullptr), OX_SUCCESS);
  EXPECT_EQ(oxAPIGetError(0x8010, nullptr, nullptr), OX_ERROR_INVALID_ARGUMENT);
}

// A server that goes away: the calls that need it fail with the general
// error and a text that says the connection was lost (not with 0x800C), and
// the handle keeps its connection's level until it is disconnected.
TEST(Library, LostConnectionFailsTheCallsThatNeedTheServer) {
  Handle handle;
  {
    orvex::simserver::SimServer server;
    ASSERT_EQ(oxAPIConnectEx(handle.get(), "127.0.0.1", server.port(), OX_API_LEVEL_6, nullptr), OX_SUCCESS)
        << handle.lastError();
    double value = 0.0;
    ASSERT_EQ(oxAPIGetValueD(handle.get(), "/dev8000/oscs/0/freq", &value), OX_SUCCESS) << handle.lastError();
    server.stop();
  }
  // Every call that needs the server, whether it waits for an answer or not.
  const std::pair<const char*, std::function<OXResult_enum()>> calls[] = {
      {"get",
       [&] {
         double value = 0.0;
         return oxAPIGetValueD(handle.get(), "/dev8000/oscs/0/freq", &value);
       }},
      {"set", [&] { return oxAPISetValueD(handle.get(), "/dev8000/oscs/0/freq", 1.0); }},
      {"sync", [&] { return oxAPISync(handle.get()); }},
      {"subscribe", [&] { return oxAPISubscribe(handle.get(), "/dev8000/demods/0/sample"); }},
      {"poll",
       [&] {
         std::unique_ptr<OXEvent, void (*)(OXEvent*)> event(oxAPIAllocateEventEx(), oxAPIDeallocateEventEx);
         return oxAPIPollDataEx(handle.get(), event.get(), 10);
       }},
  };
  for (const auto& [name, call] : calls) {
    EXPECT_EQ(call(), OX_ERROR_GENERAL) << name;
    EXPECT_EQ(handle.lastError().rfind("Connection lost. The server closed the connection.", 0), 0u)
        << name << ": " << handle.lastError();
  }
  OXAPIVersion_enum level = -1;
  EXPECT_EQ(oxAPIGetConnectionAPILevel(handle.get(), &level), OX_SUCCESS);
  EXPECT_EQ(level, OX_API_LEVEL_6);

  EXPECT_EQ(oxAPIDisconnect(handle.get()), OX_SUCCESS);
  double value = 0.0;
  EXPECT_EQ(oxAPIGetValueD(handle.get(), "/dev8000/oscs/0/freq", &value), OX_ERROR_CONNECTION);

  // A server that closes at once after its first answer (the connect's):
  // with requests of the client still unread it resets the connection, which
  // the socket's own words say.
  orvex::simserver::SimServerOptions closing;
  closing.misbehaviour = orvex::simserver::Misbehaviour::answerThenClose;
  {
    orvex::simserver::SimServer server(closing);
    ASSERT_EQ(oxAPIConnectEx(handle.get(), "127.0.0.1", server.port(), OX_API_LEVEL_6, nullptr), OX_SUCCESS)
        << handle.lastError();
    EXPECT_EQ(oxAPIGetValueD(handle.get(), "/dev8000/oscs/0/freq", &value), OX_ERROR_GENERAL);
    EXPECT_THAT(handle.lastError(),
                ::testing::AnyOf(::testing::StartsWith("Connection lost. The server closed the "
                                                       "connection."),
                                 ::testing::StartsWith("Connection lost. Connection reset by peer "
                                                       "during Read.")));
    EXPECT_EQ(oxAPIDisconnect(handle.get()), OX_SUCCESS);
  }
  // A handle that was connected once keeps a connection object: the level of
  // a closed one is 1.
  level = -1;
  EXPECT_EQ(oxAPIGetConnectionAPILevel(handle.get(), &level), OX_SUCCESS);
  EXPECT_EQ(level, OX_API_LEVEL_1);
}

// A data server split into kernels behind a test orchestrator, dev8123 on a
// kernel of its own: what the automatic connection reaches through the
// broker.
struct Orchestrated {
  Orchestrated() { orchestrator.addDevice("DEV8123", orvex::testing::kernelAt(device.port(), 0xF0)); }
  static orvex::simserver::SimNodeTree deviceTree() {
    orvex::simserver::SimNodeTree tree;
    tree.addDevice("dev8123");
    return tree;
  }
  orvex::testing::TestKernel self;
  orvex::testing::TestKernel device{deviceTree()};
  orvex::testing::TestOrchestrator orchestrator{orvex::testing::kernelAt(self.port(), 0xAA)};
};

// Connects at `level` and checks that the connection reports it and reads
// a node of dev8123.
void expectConnectedAt(Handle& handle, uint16_t port, OXAPIVersion_enum level) {
  ASSERT_EQ(oxAPIConnectEx(handle.get(), "127.0.0.1", port, level, nullptr), OX_SUCCESS)
      << handle.lastError();
  OXAPIVersion_enum spoken = -1;
  EXPECT_EQ(oxAPIGetConnectionAPILevel(handle.get(), &spoken), OX_SUCCESS);
  EXPECT_EQ(spoken, level);
}

// The levels the binary-message protocol carries, and the fewer that
// servers of the old generation take, connect over it. Every other level is
// refused by that protocol before anything is sent, and the broker is asked:
// it does not use the level, connects and reports the level asked for.
TEST(Library, ConnectAcceptsTheSupportedApiLevels) {
  Orchestrated behind;
  struct Case {
    const char* server;
    std::string banner;
    std::vector<OXAPIVersion_enum> accepted;
  };
  const Case cases[] = {
      {"current", orvex::simserver::defaultBanner(), {0, 1, 4, 5, 6}},
      {"old generation", orvex::simserver::kt2Banner(), {0, 1}},
  };
  for (const Case& c : cases) {
    orvex::simserver::SimServerOptions options;
    options.banner = c.banner;
    orvex::simserver::SimServer server(options);
    for (const OXAPIVersion_enum level : c.accepted) {
      SCOPED_TRACE(std::string(c.server) + " server, level " + std::to_string(level));
      Handle handle;
      const std::size_t brokered = behind.orchestrator.connections();
      expectConnectedAt(handle, server.port(), level);
      EXPECT_EQ(behind.orchestrator.connections(), brokered) << "no broker";
    }
  }
  for (const OXAPIVersion_enum level : {-1, 2, 3, 7}) {
    SCOPED_TRACE("through the broker, level " + std::to_string(level));
    Handle handle;
    const std::size_t brokered = behind.orchestrator.connections();
    expectConnectedAt(handle, behind.orchestrator.port(), level);
    EXPECT_EQ(behind.orchestrator.connections(), brokered + 1);
    double value = 0;
    EXPECT_EQ(oxAPIGetValueD(handle.get(), "/dev8123/oscs/0/freq", &value), OX_SUCCESS) << handle.lastError();
    EXPECT_EQ(value, 1.0e6);
  }
}

// The broker's loop thread hands its results over inside libkj, which
// ThreadSanitizer cannot follow (its reports would be of libkj's own
// ordering): tests that connect through the broker run in the
// AddressSanitizer builds only.
#if defined(__SANITIZE_THREAD__)
#define SKIP_WHERE_THE_BROKER_CANNOT_BE_FOLLOWED() \
  GTEST_SKIP() << "not under ThreadSanitizer: the broker's hand-over lies inside libkj"
#else
#define SKIP_WHERE_THE_BROKER_CANNOT_BE_FOLLOWED() static_cast<void>(0)
#endif

// Whatever the binary-message attempt fails with once a server answered the
// TCP connection, the broker is asked next at the same address; here every
// connection after a server's first reaches an orchestrator. The two cases
// that wait (for a greeting, for the answer to the hello) each take the
// library's 15 s, so the cases run side by side.
TEST(Library, EveryFailureOfTheBinaryMessageAttemptFallsBackOnTheBroker) {
  SKIP_WHERE_THE_BROKER_CANNOT_BE_FOLLOWED();
  Orchestrated behind;
  struct Case {
    const char* failure;
    orvex::simserver::SimServerOptions options;
    OXAPIVersion_enum level;
  };
  std::vector<Case> cases;
  const auto add = [&](const char* failure, OXAPIVersion_enum level,
                       const std::function<void(orvex::simserver::SimServerOptions&)>& change) {
    orvex::simserver::SimServerOptions options;
    change(options);
    options.relayLaterConnectionsTo = behind.orchestrator.port();
    cases.push_back({failure, std::move(options), level});
  };
  using orvex::simserver::Misbehaviour;
  add("a greeting of another kind", OX_API_LEVEL_6, [](auto& o) { o.banner = "SSH-2.0-Server\r\n"; });
  add("a revision below the minimum", OX_API_LEVEL_6,
      [](auto& o) { o.banner = orvex::simserver::defaultBanner(26999); });
  add("the old generation, at level 4", OX_API_LEVEL_4,
      [](auto& o) { o.banner = orvex::simserver::kt2Banner(); });
  add("a refused hello", OX_API_LEVEL_6, [](auto& o) {
    o.misbehaviour = Misbehaviour::refuseHello;
    o.refuseText = "too many clients";
  });
  add("no greeting", OX_API_LEVEL_6, [](auto& o) { o.misbehaviour = Misbehaviour::stallBeforeBanner; });
  add("no answer to the hello", OX_API_LEVEL_6,
      [](auto& o) { o.misbehaviour = Misbehaviour::stallAfterBanner; });

  std::vector<std::unique_ptr<orvex::simserver::SimServer>> servers;
  for (const Case& c : cases) servers.push_back(std::make_unique<orvex::simserver::SimServer>(c.options));
  std::vector<std::thread> clients;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    clients.emplace_back([&, i] {
      SCOPED_TRACE(cases[i].failure);
      Handle handle;
      expectConnectedAt(handle, servers[i]->port(), cases[i].level);
      EXPECT_EQ(servers[i]->acceptedConnections(), 2u) << "the server's own, then the broker's";
      double value = 0;
      EXPECT_EQ(oxAPIGetValueD(handle.get(), "/dev8123/oscs/0/freq", &value), OX_SUCCESS)
          << handle.lastError();
      EXPECT_EQ(value, 1.0e6);
    });
  }
  for (auto& client : clients) client.join();
}

// When neither protocol connects, the last error is the session's text for
// the binary-message failure, whose step goes to the log only.
TEST(Library, AFailedConnectGivesTheSessionsText) {
  SKIP_WHERE_THE_BROKER_CANNOT_BE_FOLLOWED();
  orvex::testing::CapturedLog log;
  const uint16_t nobody = orvex::simserver::closedLoopbackPort();
  const auto refusing = [&](const std::function<void(orvex::simserver::SimServerOptions&)>& change) {
    orvex::simserver::SimServerOptions options;
    change(options);
    options.relayLaterConnectionsTo = nobody;  // the broker finds no orchestrator
    return std::make_unique<orvex::simserver::SimServer>(options);
  };
  const auto greetsOtherwise = refusing([](auto& o) { o.banner = "SSH-2.0-Server\r\n"; });
  const auto refuses = refusing([](auto& o) {
    o.misbehaviour = orvex::simserver::Misbehaviour::refuseHello;
    o.refuseText = "too many clients";
  });
  const auto where = [](const std::string& host, uint16_t port) {
    return "host '" + host + "' and port " + std::to_string(port) + ". ";
  };
  const std::string couldNot = "Could not connect to a Vantorix data server on ";
  const std::string advice =
      "Make sure that the server is running, host / port names are correct, API / DataServer versions match.";
  const struct {
    const char* step;
    std::string host;
    uint16_t port;
    OXAPIVersion_enum level;
    std::string text;
    std::string logged;
  } cases[] = {
      {"name resolution", "no-such-host.invalid", 8005, OX_API_LEVEL_6,
       couldNot + where("no-such-host.invalid", 8005) + advice,
       "The host name 'no-such-host.invalid' could not be resolved"},
      {"TCP connection", "127.0.0.1", nobody, OX_API_LEVEL_6, couldNot + where("127.0.0.1", nobody) + advice,
       "The TCP connection to 127.0.0.1:" + std::to_string(nobody) + " failed: Connection refused."},
      {"greeting", "127.0.0.1", greetsOtherwise->port(), OX_API_LEVEL_6,
       couldNot + where("127.0.0.1", greetsOtherwise->port()) + advice,
       "The server's greeting 'SSH-2.0-Server' is not that of a data server."},
      {"hello", "127.0.0.1", refuses->port(), OX_API_LEVEL_6,
       couldNot + where("127.0.0.1", refuses->port()) + advice +
           " OXAPIServerException with status code: 32780 - Connection invalid. Extended information: too "
           "many clients",
       "too many clients"},
      {"level", "127.0.0.1", nobody, OX_API_LEVEL_2,
       "Unsupported API level for specified server on " + where("127.0.0.1", nobody) +
           "Make sure that the selected API level 2 is supported.",
       "The binary-message protocol carries the API levels 0, 1, 4, 5 and 6, not 2."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    log.clear();
    Handle handle;
    EXPECT_EQ(oxAPIConnectEx(handle.get(), c.host.c_str(), c.port, c.level, nullptr), OX_ERROR_GENERAL);
    EXPECT_EQ(handle.lastError(), c.text);
    EXPECT_TRUE(log.contains("using the binmsg protocol failed. Attempting with the capnp protocol"));
    EXPECT_TRUE(log.contains(c.logged)) << log.digest();
  }
}

TEST(Library, SecondsTimeStamp) {
  EXPECT_EQ(oxAPISecondsTimeStamp(210000000), 1.0);
  EXPECT_EQ(oxAPISecondsTimeStamp(0), 0.0);
  const double largest = oxAPISecondsTimeStamp(std::numeric_limits<uint64_t>::max());
  EXPECT_TRUE(std::isfinite(largest));
  EXPECT_NEAR(largest, 18446744073709551615.0 / 210e6, 1e-3);
}

// The host program's standard output stays its own: the log folder's line
// and the console records go to standard error.
// Run by the test below in a process of its own, in its folder: logging must
// be off at the start, which a child forked from a program whose earlier
// tests started it would not be. What the library writes to standard output
// goes to stdout.txt.
TEST(Library, DISABLED_DebugLogWritesThroughTheThresholdInAFreshProcess) {
  std::cout.flush();
  std::fflush(stdout);
  const int saved = ::dup(STDOUT_FILENO);
  const int fd = ::open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(saved, 0);
  ASSERT_GE(fd, 0);
  ASSERT_GE(::dup2(fd, STDOUT_FILENO), 0);
  oxAPIWriteDebugLog(5, "before logging starts");
  oxAPIWriteDebugLog(5, nullptr);
  oxAPISetDebugLevel(5);
  oxAPIWriteDebugLog(5, "an error record");
  oxAPIWriteDebugLog(4, "a warning record");
  std::cout.flush();
  std::fflush(stdout);
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  ::close(fd);
}

TEST(Library, DebugLogWritesThroughTheThreshold) {
  const orvex::testing::TempDir home;
  const orvex::testing::ScopedEnv homeVariable("HOME", home.str().c_str());
  const auto result = orvex::testing::runOwnTestIn(
      home.str(), "Library.DISABLED_DebugLogWritesThroughTheThresholdInAFreshProcess");
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_EQ(orvex::testing::fileText(home.path() / "stdout.txt"), "");
  EXPECT_NE(result.output.find("Will log to directory '"), std::string::npos) << result.output;
  EXPECT_EQ(result.output.find("before logging starts"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("an error record"), std::string::npos) << result.output;
  EXPECT_EQ(result.output.find("a warning record"), std::string::npos) << result.output;
}

}  // namespace
