#include "api/common/module_registry.hpp"
#include "io/protocol/session/client/client_connection_factory.hpp"
#include "modules/common/module_maker.hpp"
#include "oxInterface/oxCore/nodedata/OxData.hpp"
#include "oxInterface/oxCore/session/ClientSession.hpp"
#include "simserver/sim_server.hpp"
#include "support/captured_log.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/test_module.hpp"
#include "support/thrown.hpp"
#include "support/wait_for.hpp"
#include "threading/join_timeout_exception.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace orvex::testing {
namespace {

using ::orvex::testing::thrownBy;

using namespace std::chrono_literals;

// A module on its own session to the simulated data server, started.
struct ModuleOnServer : ::testing::Test {
  simserver::SimServer server{simserver::SimServerOptions{}};
  MainClientConnectionFactory factory;
  ClientSession session{"127.0.0.1", server.port(), factory.makeClientConnection(ServerKind::automatic),
                        OX_API_LEVEL_6};
  std::shared_ptr<threading::ExceptionCarrier> carrier = std::make_shared<threading::ExceptionCarrier>(16);
  std::shared_ptr<TestModule> module;

  void SetUp() override {
    session.connect();
    module = makeStartedModule<TestModule>(session, carrier);
  }
  // Until the module thread has taken every queued set, their failures left
  // for the next call to collect.
  void waitUntilApplied() { module->waitForQueuedSets(); }

  void TearDown() override {
    module->stop();
    module->join();
  }
};

TEST_F(ModuleOnServer, ExecuteAndFinishAreTakenByTheModuleThread) {
  EXPECT_TRUE(module->finished());
  module->finish();
  EXPECT_EQ(module->finishes, 0) << "finish on a finished module posts nothing";
  module->execute();
  EXPECT_FALSE(module->finished()) << "execute returns once the module thread took it";
  EXPECT_EQ(module->resets, 1);
  module->execute();
  EXPECT_EQ(module->resets, 2) << "a running module starts over";
  module->finish();
  EXPECT_TRUE(module->finished());
  EXPECT_EQ(module->finishes, 1);
}

TEST_F(ModuleOnServer, ABlockedPassTimesOutAndTheCommandIsWithdrawn) {
  module->blockMs = 6000;
  // The module thread has taken the block once it reads 0 again.
  ASSERT_TRUE(waitFor([&] { return module->blockMs == 0; }));
  EXPECT_EQ(thrownBy([&] { module->execute(); }).what, "Timeout during execute in testModule module.");
  // The caller was told it failed: the module thread must not run it later.
  module->blockMs = 0;
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(module->resets, 0);
  EXPECT_TRUE(module->finished());
  module->execute();
  EXPECT_EQ(module->resets, 1);
}

TEST(ExecLockedCommand, ACommandNotRunInTimeIsWithdrawnWithItsArgument) {
  ExecLockedCommand<int*> command("read");
  int target = 0;
  EXPECT_FALSE(command.post(10ms, &target));
  EXPECT_FALSE(command.pending());
  bool ran = false;
  command.runIfPending([&](int* at) {
    ran = true;
    *at = 1;
  });
  EXPECT_FALSE(ran);
  EXPECT_EQ(target, 0);

  // One that runs meanwhile counts as done.
  std::thread worker([&] {
    while (!command.pending()) std::this_thread::yield();
    command.runIfPending([](int* at) { *at = 2; });
  });
  EXPECT_TRUE(command.post(5s, &target));
  worker.join();
  EXPECT_EQ(target, 2);
}

TEST_F(ModuleOnServer, ACommandFailureReachesItsClientAtOnce) {
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(thrownBy([&] { module->subscribe("/fail"); }).what, "subscription refused");
  EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
  module->subscribe("/dev8047/demods/0/sample");
  EXPECT_EQ(module->subscribed.size(), 1u);
}

TEST_F(ModuleOnServer, AFailedSetSurfacesOnTheNextCallButNeverOnFinish) {
  const std::string mismatch = "Cannot set a Complex to a Double module parameter for the node /gain.";
  struct Next {
    const char* name;
    std::function<void()> call;
  } nexts[] = {
      {"set", [&] { module->setDouble("gain", 2.0); }},
      {"get", [&] { module->getDouble("gain"); }},
      {"read", [&] { module->read("*"); }},
      {"execute", [&] { module->execute(); }},
      {"subscribe", [&] { module->subscribe("/x"); }},
  };
  for (auto& next : nexts) {
    module->setComplex("gain", {1, 2});
    // A set surfaces once the module thread has applied it.
    if (std::string(next.name) == "set") waitUntilApplied();
    EXPECT_EQ(thrownBy(next.call).what, mismatch) << next.name;
    EXPECT_EQ(thrownBy(next.call).what, "") << next.name << ": reported once";
  }
  // An execute that reported the failure was still taken.
  EXPECT_FALSE(module->finished());
  module->setComplex("gain", {1, 2});
  waitUntilApplied();
  EXPECT_EQ(thrownBy([&] { module->finish(); }).what, "");
  EXPECT_TRUE(module->finished());
  EXPECT_EQ(thrownBy([&] { module->setInt("gain", 3); }).what, mismatch);
}

TEST_F(ModuleOnServer, SetsAreRefusedBeforeQueueing) {
  struct Case {
    std::function<void()> call;
    std::string text;
  } cases[] = {
      {[&] { module->setDouble("/nothing", 1); }, "Path /nothing not found."},
      {[&] { module->setInt("status", 1); }, "Path status is read-only."},
      {[&] { module->setVector("status", CoreVectorData(std::vector<double>{1})); },
       "Path status is read-only."},
      {[&] { module->setString("gain", "x"); }, "Path gain is not a string parameter."},
  };
  for (auto& c : cases) EXPECT_EQ(thrownBy(c.call).what, c.text);
  EXPECT_THAT(thrownBy<ApiInvalidKeywordException>([&] { module->setString("grid/count", "fast"); }),
              Threw<ApiInvalidKeywordException>(0x4005));
  EXPECT_EQ(module->getInt("grid/count"), 10);
}

TEST_F(ModuleOnServer, GetsSeeEveryQueuedSet) {
  module->setDouble("/testModule/gain", 2.5);
  module->setInt("/testModule/Grid/Count", 7);
  module->setString("save/label", "run");
  module->setVector("taps", CoreVectorData(std::vector<double>{3.0, 4.0, 5.0}));
  EXPECT_EQ(module->getDouble("gain"), 2.5);
  EXPECT_EQ(module->getInt("grid/count"), 7);
  EXPECT_EQ(module->getDouble("grid/count"), 7.0);
  EXPECT_EQ(module->getInt("gain"), 2);
  EXPECT_EQ(module->getString("save/label"), "run");
  EXPECT_EQ(module->getVector("taps").elementCount(), 3u);
  EXPECT_EQ(module->gainMember, 2.5);
  EXPECT_EQ(module->gainChanges, 1);

  EXPECT_EQ(thrownBy([&] { module->getString("grid/count"); }).what,
            "Illegal data type during processsing of get command.");
  EXPECT_EQ(thrownBy([&] { module->getComplex("gain"); }).what,
            "Illegal data type during processsing of get command.");
  EXPECT_TRUE(module->getParams("/none").empty());
  EXPECT_THAT(thrownBy<ApiNotFoundException>([&] { module->getInt("/none"); }),
              Threw<ApiNotFoundException>(0x4003));
  EXPECT_THROW(module->getInt("grid/*"), ApiNotFoundException);

  module->setDouble("gain", std::nan(""));
  EXPECT_TRUE(std::isnan(module->getDouble("gain")));
  EXPECT_THROW(module->getInt("gain"), OXTypeMismatchException) << "NaN has no integer part";
}

TEST_F(ModuleOnServer, WildcardsSelectByLevel) {
  const auto all = module->getParams("*");
  EXPECT_EQ(all.size(), module->params().size());
  EXPECT_NE(all.find("/gain"), all.end());
  const auto grid = module->getParams("/testModule/GRID/*");
  ASSERT_EQ(grid.size(), 1u);
  EXPECT_EQ(grid.begin()->first, "/grid/count");
  EXPECT_EQ(module->getParams("/*/label").size(), 1u);
}

TEST_F(ModuleOnServer, ReadsReportOnlyChanges) {
  CoreNodeTree first;
  module->readInto(first);
  EXPECT_EQ(first.size(), module->params().size());
  CoreNodeTree second;
  module->readInto(second);
  EXPECT_TRUE(second.empty());
  module->setDouble("gain", 9);
  CoreNodeTree third;
  module->readInto(third);
  ASSERT_EQ(third.size(), 1u);
  EXPECT_EQ(third.begin()->first, "/gain");
}

TEST_F(ModuleOnServer, ResetSettingParametersWhileClientsRead) {
  module->onReset = [this] {
    for (int i = 0; i < 50; ++i) module->count->setInt(i);
  };
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done) {
      module->getParams("*");
      CoreNodeTree tree;
      module->readInto(tree);
    }
  });
  for (int i = 0; i < 20; ++i) module->execute();
  done = true;
  reader.join();
  EXPECT_EQ(module->getInt("grid/count"), 49);
}

TEST_F(ModuleOnServer, StopWithAFullQueueStillEndsABusyModule) {
  CapturedLog capture;
  module->blockMs = 7000;
  // The module thread has taken the block once it reads 0 again.
  ASSERT_TRUE(waitFor([&] { return module->blockMs == 0; }));
  for (int i = 0; i < 100; ++i) module->setDouble("gain", i);
  const auto before = std::chrono::steady_clock::now();
  module->stop();
  EXPECT_TRUE(module->stopped());
  EXPECT_TRUE(module->interrupted());
  EXPECT_LT(std::chrono::steady_clock::now() - before, 6500ms) << "the flush is bounded";
  module->join();
  EXPECT_FALSE(module->running());
  EXPECT_TRUE(capture.contains("Timeout during set in testModule module."));
}

// A module thread resting between its passes takes sets and commands at
// once, and a stop ends its rest: the rest here outlasts the time-out of
// every call, and the join's.
TEST_F(ModuleOnServer, ARestingModuleTakesSetsCommandsAndStopsAtOnce) {
  module->restMs = 60000;
  std::this_thread::sleep_for(20ms);
  module->setDouble("gain", 3.0);
  EXPECT_EQ(module->getDouble("gain"), 3.0) << "the get waits for the set";
  module->execute();
  EXPECT_FALSE(module->finished());
  module->subscribe("/dev8047/demods/0/sample");
  EXPECT_EQ(module->subscribed.size(), 1u);
  module->stop();
  module->join();
  EXPECT_FALSE(module->running());
}

TEST_F(ModuleOnServer, AFailingPassEndsTheModuleWithoutWaitingForItsOwnQueue) {
  module->blockMs = 300;
  // The module thread has taken the block once it reads 0 again.
  ASSERT_TRUE(waitFor([&] { return module->blockMs == 0; }));
  for (int i = 0; i < 10; ++i) module->setDouble("gain", i);
  module->failNext = true;
  const auto before = std::chrono::steady_clock::now();
  EXPECT_TRUE(waitFor([&] { return !module->running(); }, 8s, 5ms));
  EXPECT_LT(std::chrono::steady_clock::now() - before, 3s);
  EXPECT_TRUE(module->threw());
  auto carried = carrier->pop();
  ASSERT_TRUE(carried);
  EXPECT_EQ(thrownBy([&] { std::rethrow_exception(carried); }).what, "pass failed");
}

TEST_F(ModuleOnServer, CallsOnAStoppedModuleReturnAtOnce) {
  module->stop();
  module->join();
  module->execute();
  EXPECT_TRUE(module->finished()) << "nothing was posted";
  module->setDouble("gain", 4);
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(module->getDouble("gain"), 1.0) << "sets stay queued, gets do not wait";
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
}

// A module whose pass that serves a waiting reader is its last, as the pass
// of one that finds its connection lost just after it served: the thread
// has stopped before the reader looks at what it was given.
class LastPassServes : public TestModule {
 public:
  using TestModule::TestModule;

 protected:
  void run() override {
    processCommands();
    serveReadHandOver([this](CoreNodeTree& transfer) {
      auto node = std::make_shared<oxData<CoreDouble>>(true);
      node->growBy(1);
      node->chunks().back()->data.emplace_back(7, 1.0);
      transfer.insert("/dev1/demods/0/r", node);
      stop();
    });
    std::this_thread::sleep_for(1ms);
  }
  void readSpecifics(CoreNodeTree& tree) override { requestReadHandOver(tree, "test module"); }
};

TEST_F(ModuleOnServer, ResultsServedJustBeforeTheThreadStopsGoToTheirReaderOnce) {
  // The session is this module's alone.
  module->stop();
  module->join();
  const auto last = makeStartedModule<LastPassServes>(session, carrier);
  CoreNodeTree tree;
  last->readInto(tree);
  const auto found = tree.find("/dev1/demods/0/r");
  ASSERT_NE(found, tree.end()) << "the results the thread served";
  EXPECT_EQ(found->second->chunkCount(), 1u);
  last->join();
  CoreNodeTree again;
  last->readInto(again);
  EXPECT_EQ(again.find("/dev1/demods/0/r"), again.end()) << "handed out twice";
}

TEST_F(ModuleOnServer, TheDirectoryDefaultsToTheUserFolder) {
  TempDir home;
  ScopedEnv env("HOME", home.str().c_str());
  const auto defaulted = makeShared<TestModule>(session, carrier, "");
  EXPECT_EQ(defaulted->directory(), home.str() + "/Vantorix/Kelvane/WebServer");
  EXPECT_EQ(module->directory(), "/tmp/testmodule");
}

TEST(ChunkNameGenerator, SameKeySameNameAndTheCounterWraps) {
  ChunkNameGenerator names;
  const std::string first = names.name(1);
  EXPECT_EQ(first.substr(0, 4), "000 ");
  EXPECT_EQ(first.size(), 4u + 13u);
  EXPECT_EQ(names.name(1), first);
  for (uint64_t key = 2; key <= 1000; ++key) names.name(key);
  EXPECT_EQ(names.name(1001).substr(0, 4), "000 ");
}

// Registry settings whose module sessions reach `server`.
ModuleRegistrySettings registrySettings(const simserver::SimServer& server) {
  auto connections = std::make_shared<MainClientConnectionFactory>();
  ModuleRegistrySettings settings;
  settings.host = "127.0.0.1";
  settings.port = server.port();
  settings.apiLevel = OX_API_LEVEL_6;
  settings.carrier = std::make_shared<threading::ExceptionCarrier>(16);
  settings.makeConnection = [connections] {
    return connections->makeClientConnection(ServerKind::automatic);
  };
  return settings;
}

TEST(ModuleRegistry, ModulesRunOnSessionsOfTheirOwnAndEndWithTheRegistry) {
  simserver::SimServer server{simserver::SimServerOptions{}};
  ModuleRegistrySettings settings = registrySettings(server);
  auto registry = std::make_unique<ModuleRegistry>(settings);
  std::weak_ptr<CoreModule> watched;
  ClientSession* ownSession = nullptr;
  auto module =
      registry->add([&](ClientSession& session, const std::shared_ptr<threading::ExceptionCarrier>& c) {
        ownSession = &session;
        // Connected, and used here before the module's thread owns it.
        EXPECT_NO_THROW(session.getInt(NodePath("/ox/about/revision")));
        return makeShared<TestModule>(session, c);
      });
  watched = module;
  ASSERT_NE(ownSession, nullptr);
  module->setDouble("gain", 3);
  EXPECT_EQ(module->getDouble("gain"), 3.0);
  auto second =
      registry->add([](ClientSession& session, const std::shared_ptr<threading::ExceptionCarrier>& c) {
        return makeShared<TestModule>(session, c);
      });
  EXPECT_EQ(registry->size(), 2u);
  registry->remove(*second);
  EXPECT_EQ(registry->size(), 1u);
  module.reset();
  second.reset();
  registry->stopAll();
  registry->clear();
  EXPECT_TRUE(watched.expired());
}

// A module whose next pass outlasts the join time-out, then uses its session.
class SlowModule : public TestModule {
 public:
  using TestModule::TestModule;
  std::atomic<bool> slowPass{false};
  std::atomic<bool> sessionUsed{false};

 protected:
  void run() override {
    processCommands();
    if (!slowPass.exchange(false)) {
      std::this_thread::sleep_for(1ms);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(CoreModule::kJoinTimeoutMs + 1500));
    session().getInt(NodePath("/ox/about/revision"));
    sessionUsed = true;
  }
};

TEST(ModuleRegistry, AModuleThatDoesNotEndInTimeKeepsItsSession) {
  simserver::SimServer server{simserver::SimServerOptions{}};
  ModuleRegistrySettings settings = registrySettings(server);
  CapturedLog capture;
  auto registry = std::make_unique<ModuleRegistry>(settings);
  std::shared_ptr<SlowModule> slow;
  registry->add([&](ClientSession& session, const std::shared_ptr<threading::ExceptionCarrier>& c) {
    slow = makeShared<SlowModule>(session, c);
    return slow;
  });
  slow->slowPass = true;
  // The module thread is in its slow pass once it has taken the flag.
  ASSERT_TRUE(waitFor([&] { return !slow->slowPass.load(); }));
  // The registry's end joins in vain; the module and its session must stay
  // alive for the thread, which uses the session once it wakes.
  std::weak_ptr<SlowModule> watched = slow;
  registry.reset();
  EXPECT_FALSE(watched.expired());
  EXPECT_TRUE(capture.contains("did not stop in time"));
  EXPECT_TRUE(waitFor([&] { return slow->sessionUsed.load(); }));
  slow.reset();
  EXPECT_FALSE(watched.expired());
}

TEST(ModuleRegistry, ClearReportsAJoinTimeOutAndKeepsTheModule) {
  simserver::SimServer server{simserver::SimServerOptions{}};
  ModuleRegistrySettings settings = registrySettings(server);
  ModuleRegistry registry(settings);
  std::shared_ptr<SlowModule> slow;
  registry.add([&](ClientSession& session, const std::shared_ptr<threading::ExceptionCarrier>& c) {
    slow = makeShared<SlowModule>(session, c);
    return slow;
  });
  slow->slowPass = true;
  // The module thread is in its slow pass once it has taken the flag.
  ASSERT_TRUE(waitFor([&] { return !slow->slowPass.load(); }));
  registry.stopAll();
  EXPECT_THROW(registry.clear(), threading::JoinTimeoutException);
  EXPECT_EQ(registry.size(), 1u);
  // The thread has ended by the next clear, which releases both.
  EXPECT_TRUE(waitFor([&] { return slow->sessionUsed.load(); }));
  slow.reset();
  EXPECT_NO_THROW(registry.clear());
  EXPECT_EQ(registry.size(), 0u);
}

TEST(ModuleRegistry, HandlesFromACounterNeverReachALaterModule) {
  simserver::SimServer server{simserver::SimServerOptions{}};
  ModuleRegistrySettings settings = registrySettings(server);
  std::vector<int32_t> types;
  settings.makeModule = [&types](int32_t type, const std::shared_ptr<threading::ExceptionCarrier>& c,
                                 ClientSession& session, const std::string&, const std::string&) {
    types.push_back(type);
    return makeStartedModule<TestModule>(session, c);
  };
  ModuleRegistry registry(settings);
  const uint64_t first = registry.create(2);
  ASSERT_NE(registry.find(first), nullptr);
  registry.find(first)->setDouble("gain", 4);
  EXPECT_EQ(registry.find(first)->getDouble("gain"), 4.0);
  registry.remove(first);
  EXPECT_EQ(registry.find(first), nullptr);
  EXPECT_NO_THROW(registry.remove(first));
  const uint64_t second = registry.create(12);
  EXPECT_NE(second, first);
  EXPECT_EQ(registry.find(first), nullptr);
  EXPECT_NE(registry.find(second), nullptr);
  EXPECT_EQ(types, (std::vector<int32_t>{2, 12}));
  registry.clear();
  EXPECT_EQ(registry.find(second), nullptr);

  // The library's own maker refuses a type it does not know, and nothing
  // stays registered.
  settings.makeModule = defaultApiSessionServices().makeModule;
  ModuleRegistry library(settings);
  EXPECT_THROW(library.create(14), OXException);
  EXPECT_EQ(library.size(), 0u);
}

}  // namespace
}  // namespace orvex::testing

namespace orvex::testing {
namespace {

TEST(SubscribedNodeStates, ClientAndModuleSubscribersTable) {
  struct Case {
    uint32_t before;
    bool internal;
    uint32_t afterSubscribe;
    bool changed;
    uint32_t afterUnsubscribe;
  };
  const Case cases[] = {
      {0, false, 1, true, 0},  {0, true, 2, true, 0},  {1, true, 3, true, 1},   {2, false, 3, true, 2},
      {1, false, 1, false, 0}, {2, true, 2, false, 0}, {3, false, 3, false, 2}, {3, true, 3, false, 1},
  };
  for (const Case& c : cases) {
    SubscribedNode node("/dev8047/demods/0/sample");
    node.signals["x"].state = c.before;
    const auto [entry, changed] = node.addSubscriber("x", c.internal);
    EXPECT_EQ(entry->state, c.afterSubscribe) << c.before << c.internal;
    EXPECT_EQ(changed, c.changed) << c.before << c.internal;
    EXPECT_EQ(SubscribedNode::stateAfterUnsubscribe(c.before, c.internal), c.afterUnsubscribe)
        << c.before << c.internal;
  }
  SubscribedNode node("/DEV8047/demods/0/sample");
  EXPECT_EQ(node.device, "dev8047");
  node.addSubscriber("", true);
  node.rebuild();
  EXPECT_TRUE(node.internallySubscribed);
  EXPECT_FALSE(node.userSubscribed);
}

struct ModuleSubscriptions : ModuleOnServer {
  void SetUp() override {
    ModuleOnServer::SetUp();
    module->frameworkSubscriptions = true;
  }
  // The paths of a walk over the read tree, which must end in the not-found
  // refusal.
  std::vector<std::string> walk() {
    std::vector<std::string> paths;
    for (;;) {
      std::string path = "end";
      uint32_t type = 0;
      uint64_t chunks = 0;
      const Thrown end = thrownBy<ApiNotFoundException>([&] { module->selectNextNode(path, type, chunks); });
      if (end) {
        EXPECT_THAT(end, Threw<ApiNotFoundException>(::testing::HasSubstr("end")));
        return paths;
      }
      paths.push_back(path);
    }
  }
};

TEST_F(ModuleSubscriptions, DevicePathsSignalsWildcardsAndRefusedNodes) {
  CapturedLog log;
  module->subscribe("/DEV8000/demods/0/sample.R");
  ASSERT_EQ(module->subscriptions_.count("/dev8000/demods/0/sample"), 1u);
  const SubscribedNode& node = module->subscriptions_.at("/dev8000/demods/0/sample");
  EXPECT_EQ(node.signals.at("r").state, 1u);
  EXPECT_TRUE(node.userSubscribed);
  EXPECT_EQ(module->resets, 0) << "a finished module is not reset";

  module->execute();
  const int resets = module->resets;
  module->subscribe("/dev8000/demods/0/sample.r");
  EXPECT_EQ(module->resets, resets) << "no state changed";

  // The module refuses the nodes of demodulator 1: their records stay
  // without signals.
  module->subscribe("/dev8000/demods/*");
  EXPECT_EQ(module->subscriptions_.at("/dev8000/demods/0/sample").signals.at("").state, 1u);
  ASSERT_EQ(module->subscriptions_.count("/dev8000/demods/1/sample"), 1u);
  EXPECT_TRUE(module->subscriptions_.at("/dev8000/demods/1/sample").signals.empty());
  EXPECT_GT(module->resets, resets);
  EXPECT_TRUE(log.contains("Subscription to /dev8000/demods/* rejected by the module."));

  module->unsubscribe("/dev8000/demods/0/sample.r");
  EXPECT_EQ(module->subscriptions_.at("/dev8000/demods/0/sample").signals.at("r").state, 0u);
  module->unsubscribe("/dev8000/demods/0/sample");
  EXPECT_EQ(module->subscriptions_.count("/dev8000/demods/0/sample"), 0u);

  const int before = module->resets;
  module->unsubscribe("*");
  EXPECT_TRUE(module->subscriptions_.empty());
  EXPECT_EQ(module->resets, before + 1);
}

TEST_F(ModuleSubscriptions, ParameterPathsTrackAndUntrackWithoutTheModuleThread) {
  const auto changed = [this] {
    CoreNodeTree tree;
    module->readInto(tree);
    std::vector<std::string> paths;
    for (const auto& entry : tree) paths.push_back(entry.first);
    return paths;
  };
  EXPECT_FALSE(changed().empty()) << "every parameter is reported once at first";
  EXPECT_TRUE(changed().empty()) << "nothing changed since";

  module->unsubscribe("/gain");
  module->unsubscribe("testModule/grid/*");
  module->setDouble("/gain", 4.0);
  module->setInt("/grid/count", 3);
  module->setString("/save/label", "changed");
  EXPECT_EQ(changed(), std::vector<std::string>{"/save/label"});

  module->subscribe("/gain");
  module->setDouble("/gain", 5.0);
  EXPECT_EQ(changed(), std::vector<std::string>{"/gain"});
  EXPECT_TRUE(module->subscribed.empty()) << "nothing was posted";

  // An empty path adds to the read tree, a parameter path replaces it.
  module->setString("/save/label", "again");
  module->read("");
  EXPECT_EQ(walk(), std::vector<std::string>{"/save/label"});
  module->read("/grid/count");
  EXPECT_EQ(walk(), std::vector<std::string>{"/grid/count"});
  module->read("");
  EXPECT_EQ(walk(), std::vector<std::string>{"/grid/count"}) << "earlier entries stay";
  EXPECT_THROW(module->currentNode(), ApiNotFoundException);
}

}  // namespace
}  // namespace orvex::testing
