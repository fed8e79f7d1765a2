#include "io/protocol/session/client-async/blocking_connection_adapter.hpp"

#include "support/scripted_async_connection.hpp"
#include "support/thrown.hpp"
#include "support/wait_for.hpp"
#include "utils/kj/executors_factory.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>

namespace orvex {
namespace {

using namespace std::chrono_literals;
using testing::Answer;
using testing::AsyncScript;
using testing::ScriptedAsyncConnection;
using testing::Threw;
using testing::thrownBy;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;

struct Adapted {
  explicit Adapted(std::chrono::milliseconds timeout = 20000ms)
      : loop(kj_asio::makeKjIoContextThread("capnp_conn", kj_asio::terminatingExceptionHandler())),
        script(std::make_shared<AsyncScript>()),
        adapter(std::make_unique<BlockingConnectionAdapter>(
            kj_asio::makeExecutor(loop), std::make_unique<ScriptedAsyncConnection>(script), timeout)) {}
  // Reads the script on the loop, where the connection writes it.
  template <class F>
  auto onLoop(F f) {
    return kj_asio::makeExecutor(loop).execute(f);
  }

  kj_asio::KjIoContextThreadHandle loop;
  std::shared_ptr<AsyncScript> script;
  std::unique_ptr<BlockingConnectionAdapter> adapter;
};

const NodePath kPath("/dev1/demods/0/rate");

TEST(BlockingConnectionAdapterTest, ReadyValuesComeBackUnchanged) {
  Adapted a;
  auto& c = *a.adapter;
  EXPECT_EQ(c.getIntegerData(kPath), 42);
  EXPECT_EQ(c.getDoubleData(kPath), 1.5);
  EXPECT_EQ(c.getComplexData(kPath), std::complex<double>(1.0, -2.0));
  EXPECT_EQ(c.getBinaryData(kPath), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(c.setDoubleData(kPath, 2.5, SetValueMode::Sync), std::optional<double>(2.5));
  EXPECT_EQ(c.setIntegerData(kPath, -3, SetValueMode::Sync), std::optional<int64_t>(-3));
  EXPECT_EQ(c.listNodes(NodePaths("/dev1"), 0), (std::vector<std::string>{"/dev1/a", "/dev1/b"}));
  EXPECT_EQ(c.listNodesJson(NodePaths("/dev1"), 0), "{}");
  EXPECT_EQ(c.unsubscribe(kPath), std::vector<std::string>{"/dev1/a"});
  EXPECT_TRUE(c.isKt2Server());
  EXPECT_TRUE(c.asyncSubscribe(kPath, true, 5));
  c.sync();  // the time stamps are dropped
  c.connect("localhost", 8004, 6);
  // Immediate properties are answered without the loop.
  EXPECT_TRUE(c.isConnected());
  EXPECT_EQ(c.connectionApiLevel(), 6);
  EXPECT_TRUE(c.hasNewGetSupport());
  EXPECT_FALSE(c.isServerRevisionAvailable());
}

TEST(BlockingConnectionAdapterTest, CarriedErrorsAreRethrownWithClassCodeAndText) {
  Adapted a;
  a.script->answers = {{"getDoubleData", Answer::error}, {"sync", Answer::error}};
  a.script->errors["getDoubleData"] = std::make_exception_ptr(ApiNotFoundException("/dev1/x"));
  a.script->errors["sync"] = std::make_exception_ptr(ApiServerException(0x8001, "busy"));
  EXPECT_THAT(thrownBy<ApiNotFoundException>([&] { a.adapter->getDoubleData(kPath); }),
              Threw<ApiNotFoundException>(0x4003, ApiNotFoundException("/dev1/x").what()));
  EXPECT_THROW(a.adapter->sync(), ApiServerException);
}

TEST(BlockingConnectionAdapterTest, AnOperationThatNeverAnswersTimesOutAndIsCancelledFirst) {
  Adapted a(50ms);
  a.script->answers = {{"isKt2Server", Answer::never}, {"listNodesJson", Answer::never}};
  const auto started = std::chrono::steady_clock::now();
  EXPECT_THAT(thrownBy<OXTimeoutException>([&] { a.adapter->isKt2Server(); }),
              Threw<OXTimeoutException>(0x8000, "Execution of isKt2Server timed out"));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 50ms);
  // Dropped on the loop before the caller resumed.
  EXPECT_EQ(a.script->cancelled, std::vector<std::string>{"isKt2Server"});
  EXPECT_THAT(thrownBy<OXTimeoutException>([&] { a.adapter->listNodesJson(NodePaths("/dev1"), 0); }),
              Threw<OXTimeoutException>("Execution of listNodesJson timed out"));
  EXPECT_EQ(a.adapter->getIntegerData(kPath), 42);
}

TEST(BlockingConnectionAdapterTest, ABrokenPromiseIsAConnectionFailureWithKjsText) {
  Adapted a(60000ms);
  a.script->answers = {{"getIntegerData", Answer::broken}};
  const auto started = std::chrono::steady_clock::now();
  EXPECT_THAT(
      thrownBy<ApiConnectionException>([&] { a.adapter->getIntegerData(kPath); }),
      Threw<ApiConnectionException>(AllOf(HasSubstr("peer disconnected"), Not(HasSubstr("timed out")))));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30000ms);  // did not wait for the bound
}

TEST(BlockingConnectionAdapterTest, AFailureThrownInAContinuationKeepsItsClassAndCodeUnlessTheLinkFailed) {
  Adapted a;
  a.script->answers = {
      {"setVector", Answer::thrown}, {"getIntegerData", Answer::thrown}, {"listNodes", Answer::thrown}};
  const ApiLengthException refused("Unknown vector element type 9.");
  a.script->errors["setVector"] = std::make_exception_ptr(refused);
  a.script->errors["getIntegerData"] = std::make_exception_ptr(std::runtime_error("socket gone"));
  a.script->errors["listNodes"] = std::make_exception_ptr(OXIOConnectionResetException("reset by peer"));
  const int values[1] = {1};
  EXPECT_THAT(thrownBy<OXException>([&] { a.adapter->setVector(kPath, values, 9, 1, SetValueMode::Sync); }),
              Threw<ApiLengthException>(0x8010u, refused.what()));
  // Plain exceptions and the transport's own stay failures of the connection.
  EXPECT_THAT(thrownBy<OXException>([&] { a.adapter->getIntegerData(kPath); }),
              Threw<ApiConnectionException>(0x800Cu, ::testing::HasSubstr("socket gone")));
  EXPECT_THAT(thrownBy<OXException>([&] { a.adapter->listNodes(NodePaths("/dev1"), 0); }),
              Threw<ApiConnectionException>(0x800Cu, ::testing::HasSubstr("reset by peer")));
  // A kj disconnect is one too.
  a.script->answers = {{"setVector", Answer::broken}};
  EXPECT_THAT(thrownBy<OXException>([&] { a.adapter->setVector(kPath, values, 1, 1, SetValueMode::Sync); }),
              Threw<ApiConnectionException>(0x800Cu, ::testing::HasSubstr("peer disconnected")));
}

// A reply that breaks Cap'n Proto's format is refused by its reader with a
// kj::Exception, which the connection carries as the result.
TEST(BlockingConnectionAdapterTest, ACarriedKjFailureReachesTheCallerAsAConnectionFailure) {
  Adapted a;
  a.script->answers = {{"getComplexData", Answer::error}, {"poll", Answer::error}};
  const kj::Exception malformed(
      kj::Exception::Type::FAILED, "layout.c++", 1,
      kj::str("Message contains non-struct pointer where struct pointer was expected."));
  a.script->errors["getComplexData"] = std::make_exception_ptr(malformed);
  a.script->errors["poll"] = std::make_exception_ptr(malformed);
  EXPECT_THAT(thrownBy<OXException>([&] { a.adapter->getComplexData(kPath); }),
              Threw<ApiConnectionException>(0x800Cu, ::testing::HasSubstr("non-struct pointer")));
  OXEvent event{};
  EXPECT_THAT(thrownBy<OXException>([&] { a.adapter->poll(event, 1ms); }),
              Threw<ApiConnectionException>(0x800Cu, ::testing::HasSubstr("non-struct pointer")));
}

TEST(BlockingConnectionAdapterTest, PollHasNoBoundOfItsOwn) {
  Adapted a(10ms);
  a.script->answers = {{"poll", Answer::ready}};
  OXEvent event{};
  a.adapter->poll(event, 250ms);
  EXPECT_EQ(event.valueType, 1u);
  EXPECT_EQ(a.script->pollTimeouts, std::vector<std::chrono::milliseconds>{250ms});
  // A broken poll is passed on as the executor reports it, not as a time-out.
  a.script->answers = {{"poll", Answer::broken}};
  EXPECT_THAT(thrownBy([&] { a.adapter->poll(event, 1ms); }),
              AllOf(Threw(), Not(Threw<OXTimeoutException>())));
}

TEST(BlockingConnectionAdapterTest, CloneUsesTheDefaultBound) {
  Adapted a(10ms);
  a.script->answers = {{"getIntegerData", Answer::late}};
  // Answered after about 200 ms: past the source's 10 ms, well within 20000 ms.
  auto clone = a.adapter->clone();
  EXPECT_EQ(a.script->clones, 1);
  int64_t value = 0;
  std::thread caller([&] { value = clone->getIntegerData(kPath); });
  std::this_thread::sleep_for(200ms);
  if (!testing::waitFor([&] { return a.onLoop([&] { return !a.script->pending.empty(); }); }, 30s, 10ms)) {
    ADD_FAILURE() << "the clone's call never reached the loop";
    caller.join();
    return;
  }
  a.onLoop([&] { a.script->pending.front()->fulfill(); });
  caller.join();
  EXPECT_EQ(value, 42);
  a.onLoop([&] { a.script->pending.clear(); });
  EXPECT_THROW(a.adapter->getIntegerData(kPath), OXTimeoutException);
  a.onLoop([&] { a.script->pending.clear(); });
}

TEST(BlockingConnectionAdapterTest, TheConnectionIsDestroyedOnItsLoop) {
  Adapted a;
  const auto loopThread = a.onLoop([] { return std::this_thread::get_id(); });
  a.adapter.reset();
  EXPECT_EQ(a.script->destroyed, 1);
  EXPECT_EQ(a.script->destroyedOn, loopThread);
}

TEST(BlockingConnectionAdapterTest, AConnectionWhoseLoopHasEndedIsLeftAloneAtDestruction) {
  Adapted a;
  (*a.loop)->stop();
  (*a.loop)->join();
  a.adapter.reset();  // must not throw nor destroy the connection off its loop
  EXPECT_EQ(a.script->destroyed, 0);
  ASSERT_EQ(a.script->alive.size(), 1u);
  delete a.script->alive.front();  // the loop is gone: nothing else can free it now
}

}  // namespace
}  // namespace orvex
