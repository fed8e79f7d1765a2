#include "api/common/api_session.hpp"

#include "logging/logging.hpp"
#include "support/captured_log.hpp"
#include "support/scripted_connection.hpp"
#include "support/thrown.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace orvex {
namespace {

using testing::Script;
using testing::ScriptedConnection;
using testing::Threw;
using testing::thrownBy;
using Events = std::vector<std::string>;

// A connection that notes its end in the shared event list, so that the
// order in which a connection state ends can be read off.
class TracedConnection : public ScriptedConnection {
 public:
  TracedConnection(std::shared_ptr<Script> script, std::shared_ptr<Events> events, bool revision)
      : ScriptedConnection(std::move(script)), events_(std::move(events)), revision_(revision) {}
  ~TracedConnection() override { events_->push_back("connection destroyed"); }
  bool isServerRevisionAvailable() const override { return revision_; }

 private:
  std::shared_ptr<Events> events_;
  bool revision_;
};

// Module threads that keep using an object of their own until they are
// joined; the object ends with the registry. Joining can be made to fail as a
// join that timed out does, the thread still running.
class ThreadedModules : public SessionModules {
 public:
  ThreadedModules(std::shared_ptr<Events> events, ModuleRegistrySettings settings, int count)
      : events_(std::move(events)), settings_(std::move(settings)) {
    for (int i = 0; i < count; ++i) {
      threads_.emplace_back([this] {
        while (!stop_) ++*workCounter_;
      });
    }
  }
  ~ThreadedModules() override {
    events_->push_back(threads_.empty() ? "modules released" : "modules released while running");
    stop_ = true;
    for (std::thread& t : threads_) t.join();
  }
  void stopAll() noexcept override { events_->push_back("stop"); }
  void clear() override {
    if (failJoin_) {
      events_->push_back("join timed out");
      OX_THROW(OXException("join timed out"));
    }
    stop_ = true;
    for (std::thread& t : threads_) t.join();
    threads_.clear();
    events_->push_back("joined");
  }

  const ModuleRegistrySettings& settings() const { return settings_; }
  std::atomic<bool> failJoin_{false};

 private:
  std::shared_ptr<Events> events_;
  ModuleRegistrySettings settings_;
  std::atomic<bool> stop_{false};
  std::unique_ptr<std::atomic<long>> workCounter_ = std::make_unique<std::atomic<long>>(0);
  std::vector<std::thread> threads_;
};

class ApiSessionTest : public ::testing::Test {
 protected:
  ApiSessionServices services(int modulesPerConnect = 2) {
    ApiSessionServices s;
    s.makeConnection = [this] {
      return std::make_unique<TracedConnection>(script_, events_, revisionAvailable_);
    };
    s.makeModuleRegistry = [this, modulesPerConnect](ModuleRegistrySettings settings) {
      auto modules = std::make_unique<ThreadedModules>(events_, std::move(settings), modulesPerConnect);
      lastModules_ = modules.get();
      return modules;
    };
    return s;
  }

  std::shared_ptr<Script> script_ = [] {
    auto s = std::make_shared<Script>();
    s->integers["/ox/about/revision"] = 230241338;
    return s;
  }();
  std::shared_ptr<Events> events_ = std::make_shared<Events>();
  bool revisionAvailable_ = true;
  ThreadedModules* lastModules_ = nullptr;
};

TEST_F(ApiSessionTest, WithoutConnectionStateNodeCallsFailAndDisconnectIsHarmless) {
  ApiSession session(services());
  EXPECT_FALSE(session.hasConnection());
  EXPECT_THAT(thrownBy<ApiConnectionException>([&] { session.client(); }),
              Threw<ApiConnectionException>(0x800C));
  session.disconnect();
  EXPECT_TRUE(events_->empty());
}

TEST_F(ApiSessionTest, ASecondConnectEndsTheOldModulesBeforeAnythingTheyUse) {
  ApiSession session(services());
  session.connect("localhost", 8004, OX_API_LEVEL_6, "module text");
  session.finishConnect();
  ASSERT_NE(lastModules_, nullptr);
  EXPECT_EQ(lastModules_->settings().host, "localhost");
  EXPECT_EQ(lastModules_->settings().port, 8004);
  EXPECT_EQ(lastModules_->settings().apiLevel, OX_API_LEVEL_6);
  EXPECT_EQ(lastModules_->settings().moduleText, "module text");
  EXPECT_EQ(lastModules_->settings().carrier, session.exceptionCarrier());
  ASSERT_TRUE(static_cast<bool>(lastModules_->settings().makeConnection));

  // A failure queued before the new connect survives it until finishConnect.
  session.exceptionCarrier()->handle(std::make_exception_ptr(std::runtime_error("old failure")));
  session.connect("localhost", 8004, OX_API_LEVEL_6, "");
  EXPECT_EQ(*events_, (Events{"stop", "joined", "modules released", "connection destroyed"}));
  session.finishConnect();
  EXPECT_EQ(session.exceptionCarrier()->pop(), nullptr);
  EXPECT_TRUE(session.client().connectionApiLevel() == OX_API_LEVEL_1 ||
              session.client().connectionApiLevel() == OX_API_LEVEL_6);
}

TEST_F(ApiSessionTest, EveryWayOutStopsAndJoinsBeforeReleasing) {
  // The session's own shutdown ends the modules, and the connection state
  // makes sure of it again before it releases them.
  const Events ordered = {"stop", "joined", "stop", "joined", "modules released", "connection destroyed"};
  {
    ApiSession session(services());
    session.connect("localhost", 8004, 1, "");
  }
  EXPECT_EQ(*events_, ordered) << "destruction";
  events_->clear();

  {
    ApiSession session(services());
    session.connect("localhost", 8004, 1, "");
    session.disconnect();
    EXPECT_EQ(*events_, (Events{"stop", "joined"})) << "disconnect";
    session.disconnect();
  }
  events_->clear();

  {
    // The server cannot be reached: the new state stays, unconnected, and
    // its modules still end in order with the session.
    ApiSession session(services());
    script_->failures["connect"] = std::make_exception_ptr(ApiConnectionException());
    EXPECT_THROW(session.connect("localhost", 8004, 1, ""), OXException);
    EXPECT_TRUE(session.hasConnection());
  }
  EXPECT_EQ(*events_, ordered) << "failed connect";
}

TEST_F(ApiSessionTest, AModuleThatDoesNotEndKeepsWhatItUses) {
  auto session = std::make_unique<ApiSession>(services(1));
  session->connect("localhost", 8004, 1, "");
  ThreadedModules* stuck = lastModules_;
  stuck->failJoin_ = true;
  EXPECT_THROW(session->disconnect(), OXException);
  session.reset();
  // Released, the modules would touch freed memory: they must be kept.
  EXPECT_EQ(std::count(events_->begin(), events_->end(), "modules released while running"), 0);
  EXPECT_NE(std::find(events_->begin(), events_->end(), "connection destroyed"), events_->end());
  // The test itself ends the kept thread.
  stuck->failJoin_ = false;
  stuck->clear();
  delete stuck;
}

TEST_F(ApiSessionTest, ServerRevisionCheck) {
  struct Case {
    int64_t revision;
    bool accepted;
  };
  const Case cases[] = {
      {15728, false},
      {15729, true},
      {230241338, true},
      {100000, true},
      {10000000, true},
      {0, false},
      {int64_t{1} << 32 | 15728, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.revision);
    script_->integers["/ox/about/revision"] = c.revision;
    ApiSession session(services(0));
    if (c.accepted) {
      EXPECT_NO_THROW(session.connect("localhost", 8004, 1, ""));
    } else {
      EXPECT_THAT(
          thrownBy<OXException>([&] { session.connect("localhost", 8004, 1, ""); }),
          Threw<OXException>(
              0x8000, "The Data Server version is below 0.0.15729. Please update the Vantorix Data Server."));
    }
  }
  // A server that cannot report its revision is not asked.
  revisionAvailable_ = false;
  script_->integers["/ox/about/revision"] = 1;
  ApiSession session(services(0));
  EXPECT_NO_THROW(session.connect("localhost", 8004, 1, ""));
}

TEST_F(ApiSessionTest, DisconnectReportsOnlyTheOldestModuleFailure) {
  testing::CapturedLog capture;

  ApiSession session(services(0));
  session.connect("localhost", 8004, 1, "");
  session.finishConnect();
  const auto& carrier = session.exceptionCarrier();
  try {
    OX_THROW(OXException("first module failure"));
  } catch (...) {
    carrier->handle(std::current_exception());
  }
  carrier->handle(std::make_exception_ptr(std::runtime_error("second module failure")));
  session.disconnect();
  EXPECT_TRUE(capture.contains("Child Thread Exception: first module failure\nSource: "));
  EXPECT_FALSE(capture.contains("second module failure"));

  // Closed: a later failure is dropped; the younger one waits for the reset.
  carrier->handle(std::make_exception_ptr(std::runtime_error("after close")));
  const std::exception_ptr younger = carrier->pop();
  ASSERT_NE(younger, nullptr);
  EXPECT_THROW(std::rethrow_exception(younger), std::runtime_error);
  EXPECT_EQ(carrier->pop(), nullptr);

  capture.clear();
  carrier->reset();
  carrier->handle(std::make_exception_ptr(std::runtime_error("plain failure")));
  session.disconnect();
  EXPECT_TRUE(capture.contains("Non-OX exception in child thread:\n"));
}

TEST_F(ApiSessionTest, DestructionLogsAFailedDisconnectAndGoesOn) {
  testing::CapturedLog capture;
  {
    ApiSession session(services());
    session.connect("localhost", 8004, 1, "");
    session.finishConnect();
    script_->failures["disconnect"] = std::make_exception_ptr(ApiConnectionException("server vanished"));
  }
  EXPECT_TRUE(capture.contains("Exception caught during ApiSession's destruction: "));
  EXPECT_EQ(*events_,
            (Events{"stop", "joined", "stop", "joined", "modules released", "connection destroyed"}));
}

TEST_F(ApiSessionTest, VectorWritesToWildcardPathsAreRefused) {
  ApiSession session(services(0));
  const double data[1] = {1.0};
  EXPECT_THAT(thrownBy<OXInternalException>(
                  [&] { session.setVector("/dev1/*/x", data, OX_VECTOR_ELEMENT_DOUBLE, 1); }),
              Threw<OXInternalException>("Setting vector to wildcard paths is not supported."));
  session.connect("localhost", 8004, 1, "");
  session.setVector("/dev1/x", data, OX_VECTOR_ELEMENT_DOUBLE, 1);
  EXPECT_EQ(script_->count("setVector /dev1/x"), 1u);
}

}  // namespace
}  // namespace orvex
