#include "threading/runnable.hpp"

#include "support/thrown.hpp"
#include "support/wait_for.hpp"
#include "threading/exception_handler.hpp"
#include "threading/join_timeout_exception.hpp"
#include "threading/runner.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <boost/exception/errinfo_nested_exception.hpp>
#include <boost/exception/get_error_info.hpp>
#include <boost/exception_ptr.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace orvex::threading {
namespace {

using namespace std::chrono_literals;

// A Runnable whose hooks count their calls and run optional test code.
class Probe : public Runnable {
 public:
  Probe(std::string name, std::shared_ptr<ExceptionHandler> handler, uint64_t joinTimeoutMs = 5000)
      : Runnable(std::move(name), std::move(handler), joinTimeoutMs) {}
  ~Probe() override {
    if (onDestroy) onDestroy();
  }

  void stop() override {
    ++stopCalls;
    if (beforeStop) beforeStop();
    Runnable::stop();
  }

  std::function<void(Probe&)> startHook, runHook, stopHook;
  std::function<void()> beforeStop, onDestroy;
  std::atomic<int> starts{0}, runs{0}, stops{0}, stopCalls{0};
  std::atomic<pthread_t> loopThread{0};

 protected:
  void onStart() override {
    loopThread = pthread_self();
    ++starts;
    if (startHook) startHook(*this);
  }
  void run() override {
    ++runs;
    if (runHook)
      runHook(*this);
    else
      std::this_thread::sleep_for(1ms);
  }
  void onStop() override {
    ++stops;
    if (stopHook) stopHook(*this);
  }
};

std::shared_ptr<ExceptionCarrier> carrier() { return std::make_shared<ExceptionCarrier>(16); }

std::string dump(const Runnable& r) {
  std::ostringstream out;
  r.dumpState(out);
  return out.str();
}

int childCount(const Runnable& r) {
  std::smatch m;
  const std::string text = dump(r);
  return std::regex_search(text, m, std::regex("Children: +([0-9]+)")) ? std::stoi(m[1]) : -1;
}

std::string hex(pthread_t id) {
  std::ostringstream out;
  out << "0x" << std::hex << static_cast<uint64_t>(id);
  return out.str();
}

TEST(Runnable, NeverStarted) {
  auto probe = std::make_shared<Probe>("idle", carrier());
  EXPECT_FALSE(probe->threw());
  EXPECT_FALSE(probe->stopped());
  EXPECT_FALSE(probe->running());
  std::ostringstream out;
  out << std::hex;
  probe->dumpState(out);
  out << 255;  // the stream's own format survives
  EXPECT_EQ(out.str(),
            "-- Runnable Log Data Start --------------------------\n"
            "Runnable:       idle\n"
            "Children:       0\n"
            "Status:  Threw: false\n"
            "       Stopped: false\n"
            "       Running: false\n"
            "-- Runnable Log Data End   --------------------------ff");

  // Without a loop thread setPriority must leave the calling thread alone.
  int policyBefore = 0, policyAfter = 0;
  sched_param param{};
  pthread_getschedparam(pthread_self(), &policyBefore, &param);
  probe->setPriority(2);
  pthread_getschedparam(pthread_self(), &policyAfter, &param);
  EXPECT_EQ(policyBefore, policyAfter);

  probe->join();
  probe->stop();
  EXPECT_TRUE(probe->stopped());
  probe->start();  // ignored while stopped
  EXPECT_FALSE(probe->running());
  probe->join();
  EXPECT_FALSE(probe->stopped());
}

TEST(Runnable, StartStopJoinAndRestart) {
  auto probe = std::make_shared<Probe>("cycle", carrier());
  probe->start();
  probe->start();
  ASSERT_TRUE(testing::waitFor([&] { return probe->runs > 0; }));
  EXPECT_TRUE(probe->running());
  EXPECT_EQ(probe->starts, 1);

  probe->stop();
  EXPECT_TRUE(probe->stopped());
  probe->start();  // between stop and join: ignored
  probe->join();
  EXPECT_FALSE(probe->running());
  EXPECT_TRUE(probe->stopped());  // the runner's stop request
  EXPECT_FALSE(probe->threw());
  EXPECT_EQ(probe->starts, 1);
  EXPECT_EQ(probe->stops, 1);

  probe->start();
  ASSERT_TRUE(testing::waitFor([&] { return probe->starts == 2; }));
  EXPECT_TRUE(probe->running());
  probe->join();
  EXPECT_EQ(probe->stops, 2);
}

TEST(Runnable, StartWithoutSharedOwnerFails) {
  Probe unowned("unowned", carrier());
  EXPECT_THROW(unowned.start(), std::bad_weak_ptr);
}

TEST(Runnable, RejectsANullHandler) { EXPECT_THROW(Probe("x", nullptr), OXException); }

TEST(Runnable, ThreadNamesAsTheSystemReportsThem) {
  const std::pair<std::string, std::string> cases[] = {
      {"abcdefghijklmnopqrstuvwxy", "abcdefghijklmno"},
      {"exactly15chars_", "exactly15chars_"},
      {"short", "short"},
  };
  for (const auto& [name, expected] : cases) {
    SCOPED_TRACE(name);
    std::string seen;
    auto probe = std::make_shared<Probe>(name, carrier());
    probe->startHook = [&](Probe&) {
      char buffer[32] = {};
      pthread_getname_np(pthread_self(), buffer, sizeof buffer);
      seen = buffer;
    };
    probe->start();
    probe->join();
    EXPECT_EQ(seen, expected);
  }
}

TEST(Runnable, AddChild) {
  auto parent = std::make_shared<Probe>("parent", carrier());
  auto child = std::make_shared<Probe>("child", carrier());
  auto runningChild = std::make_shared<Probe>("running", carrier());
  parent->start();

  parent->addChild(nullptr);
  EXPECT_EQ(childCount(*parent), 0);

  parent->addChild(child);
  parent->addChild(child);
  EXPECT_EQ(childCount(*parent), 1);
  ASSERT_TRUE(testing::waitFor([&] { return child->starts == 1; }));

  runningChild->start();
  ASSERT_TRUE(testing::waitFor([&] { return runningChild->starts == 1; }));
  parent->addChild(runningChild);
  EXPECT_EQ(childCount(*parent), 2);

  parent->start();  // asks the children to start again; they ignore it
  parent->join();
  EXPECT_EQ(child->starts, 1);
  EXPECT_EQ(runningChild->starts, 1);
  EXPECT_FALSE(child->running());
  EXPECT_FALSE(runningChild->running());
  EXPECT_EQ(childCount(*parent), 0);

  auto late = std::make_shared<Probe>("late", carrier());
  parent->stop();
  parent->addChild(late);
  EXPECT_EQ(childCount(*parent), 0);
  EXPECT_EQ(late->starts, 0);
  parent->join();
}

class AdoptsInConstructor : public Probe {
 public:
  AdoptsInConstructor() : Probe("adopter", carrier()) {
    refusal = testing::thrownBy<OXException>([&] { addChild(std::make_shared<Probe>("orphan", carrier())); });
  }
  testing::Thrown refusal;
};

TEST(Runnable, AddChildFromTheConstructorFails) {
  auto adopter = std::make_shared<AdoptsInConstructor>();
  EXPECT_THAT(adopter->refusal,
              testing::Threw<OXException>("Attempt to add a child Runnable from parent's ctor"));
}

TEST(Runnable, StopWalksDownFirstAndJoinStillWaitsForDetachedChildren) {
  auto parent = std::make_shared<Probe>("parent", carrier());
  auto child = std::make_shared<Probe>("child", carrier());
  auto grandchild = std::make_shared<Probe>("grandchild", carrier());
  std::atomic<bool> release{false};
  grandchild->runHook = [&](Probe& self) {
    while (!release && !self.stopped()) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(20ms);  // still busy after the stop
  };
  std::atomic<int> parentStoppedAtChildStop{-1};
  child->beforeStop = [&] { parentStoppedAtChildStop = parent->stopped(); };
  parent->addChild(child);
  child->addChild(grandchild);
  parent->start();
  ASSERT_TRUE(testing::waitFor([&] { return grandchild->runs > 0; }));

  parent->stop();
  EXPECT_EQ(parentStoppedAtChildStop, 0);
  EXPECT_EQ(grandchild->stopCalls, 1);
  EXPECT_EQ(childCount(*parent), 0);
  EXPECT_EQ(childCount(*child), 0);

  // The tree was detached by stop; the descendants are still joined.
  parent->join();
  EXPECT_FALSE(child->running());
  EXPECT_FALSE(grandchild->running());
  EXPECT_EQ(grandchild->stops, 1);
  release = true;
}

// A module adopts its helper threads as it starts; its thread ended (a
// lost connection) and joined, it is started again and adopts them anew.
TEST(Runnable, ChildrenStoppedWithTheirTreeRunAgainWhenItStartsAgain) {
  auto parent = std::make_shared<Probe>("parent", carrier());
  auto child = std::make_shared<Probe>("child", carrier());
  auto grandchild = std::make_shared<Probe>("grandchild", carrier());
  parent->startHook = [&](Probe& self) { self.addChild(child); };
  child->startHook = [&](Probe& self) { self.addChild(grandchild); };
  for (int run = 1; run <= 3; ++run) {
    SCOPED_TRACE(run);
    parent->start();
    ASSERT_TRUE(testing::waitFor([&] { return grandchild->starts == run && grandchild->runs > 0; }));
    EXPECT_TRUE(child->running());
    parent->stop();
    parent->join();
    EXPECT_FALSE(child->running());
    EXPECT_FALSE(grandchild->running());
    grandchild->runs = 0;
  }
}

// The restart above at the pace of a lab's week: several trees, each a
// parent that adopts its children on its own thread and children that adopt
// theirs on theirs, started, stopped and joined again and again side by
// side. The parent's start walks its children while its thread adopts them,
// so a child may be started from that walk before it knows its parent; a
// child whose start nobody recorded in its parent is never joined, keeps its
// stop mark and ignores the next start.
TEST(Runnable, TreesThatAdoptOnTheirOwnThreadsStartWholeAtEveryRestart) {
  constexpr int kTrees = 8;
  constexpr int kChildren = 4;
  constexpr int kRounds = 250;
  std::atomic<bool> failed{false};
  auto drive = [&] {
    auto parent = std::make_shared<Probe>("parent", carrier());
    std::vector<std::shared_ptr<Probe>> children, grandchildren;
    for (int k = 0; k < kChildren; ++k) {
      children.push_back(std::make_shared<Probe>("child", carrier()));
      grandchildren.push_back(std::make_shared<Probe>("grandchild", carrier()));
      children.back()->startHook = [grandchild = grandchildren.back()](Probe& self) {
        self.addChild(grandchild);
      };
    }
    parent->startHook = [&](Probe& self) {
      for (const auto& child : children) self.addChild(child);
    };
    for (int round = 1; round <= kRounds && !failed; ++round) {
      parent->start();
      const bool whole = testing::waitFor(
          [&] {
            return std::all_of(grandchildren.begin(), grandchildren.end(),
                               [&](const auto& g) { return g->starts == round && g->runs > 0; });
          },
          std::chrono::seconds(30), std::chrono::milliseconds(1));
      parent->stop();
      parent->join();
      const bool ended =
          std::none_of(children.begin(), children.end(), [](const auto& c) { return c->running(); }) &&
          std::none_of(grandchildren.begin(), grandchildren.end(),
                       [](const auto& g) { return g->running(); });
      if (!whole || !ended) {
        failed = true;
        ADD_FAILURE() << "round " << round << ": "
                      << (whole ? "a joined tree still runs" : "the tree did not start whole");
      }
      for (const auto& g : grandchildren) g->runs = 0;
    }
    // A failed round leaves children that ignore their starts and may still run.
    for (const auto& child : children) child->join();
    for (const auto& grandchild : grandchildren) grandchild->join();
  };
  std::vector<std::thread> drivers;
  for (int t = 0; t < kTrees; ++t) drivers.emplace_back(drive);
  for (auto& driver : drivers) driver.join();
}

// A module adopts its helper threads on its own thread as it starts, and
// may be stopped and joined at that moment (a module made and cleared at
// once). A child adopted while the stop walked the tree is stopped with it:
// the join would otherwise wait out the child's time-out for a loop that
// nobody asked to end. A reader of the children beside (as a state dump)
// holds up the adoption now and then, so that the stop's look at the
// children comes between the adoption's own look at the stop and its entry.
TEST(Runnable, AChildAdoptedWhileTheTreeStopsIsStoppedWithIt) {
  constexpr int kRounds = 2000;
  int timedOut = 0;
  for (int round = 0; round < kRounds && timedOut == 0; ++round) {
    auto parent = std::make_shared<Probe>("parent", carrier());
    auto child = std::make_shared<Probe>("child", carrier());
    parent->startHook = [&](Probe& self) { self.addChild(child); };
    std::atomic<bool> reading{true};
    std::thread reader([&] {
      while (reading) (void)childCount(*parent);
    });
    parent->start();
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(round % 200);
    while (std::chrono::steady_clock::now() < until) {
    }
    parent->stop();
    try {
      parent->join();
    } catch (const JoinTimeoutException& e) {
      ADD_FAILURE() << "round " << round << ": " << e.what();
      ++timedOut;
      child->stop();
    }
    reading = false;
    reader.join();
    EXPECT_TRUE(testing::waitFor([&] { return !child->running(); })) << round;
  }
}

TEST(Runnable, JoinTimeOutNamesTheThreadsThatDidNotReturn) {
  std::atomic<bool> release{false};
  auto hang = [&](Probe&) {
    while (!release) std::this_thread::sleep_for(1ms);
  };

  auto unnamed = std::make_shared<Probe>("", carrier(), 50);
  unnamed->runHook = hang;
  unnamed->start();
  ASSERT_TRUE(testing::waitFor([&] { return unnamed->runs > 0; }));
  EXPECT_THAT(testing::thrownBy<JoinTimeoutException>([&] { unnamed->join(); }),
              testing::Threw<JoinTimeoutException>("Joining loop thread timed out for thread id " +
                                                   hex(unnamed->loopThread) + "."));

  auto parent = std::make_shared<Probe>("parent", carrier());
  auto child = std::make_shared<Probe>("child", carrier(), 50);
  child->runHook = hang;
  parent->addChild(child);
  parent->start();
  ASSERT_TRUE(testing::waitFor([&] { return child->runs > 0; }));
  const std::string once =
      "Joining loop thread timed out for runner child with thread id " + hex(child->loopThread) + ".";
  // Once from the child's own join, once from the parent's descendants.
  EXPECT_THAT(testing::thrownBy<JoinTimeoutException>([&] { parent->join(); }),
              testing::Threw<JoinTimeoutException>(once + once));

  release = true;
  // Their loops end at their next look; the joins' bound of 50 ms is too
  // short a wait for that on a busy machine, so the test waits for the end
  // and then checks that a join of an ended loop no longer fails.
  ASSERT_TRUE(testing::waitFor([&] { return !unnamed->running() && !child->running(); }));
  EXPECT_NO_THROW(unnamed->join());
  EXPECT_NO_THROW(child->join());
  EXPECT_EQ(child->stops, 1);
}

TEST(Runnable, JoinFromInsideRunReturnsAtOnce) {
  auto probe = std::make_shared<Probe>("selfjoin", carrier());
  std::atomic<bool> joined{false};
  probe->runHook = [&](Probe& self) {
    self.join();
    joined = true;
  };
  probe->start();
  ASSERT_TRUE(testing::waitFor([&] { return probe->stops == 1; }));
  EXPECT_TRUE(joined);
  probe->join();
  EXPECT_EQ(probe->runs, 1);
}

TEST(Runnable, DroppedByEveryOwnerItStopsAndDiesOnItsOwnThread) {
  auto handler = carrier();
  auto probe = std::make_shared<Probe>("orphaned", handler);
  std::atomic<int> stops{0};
  std::atomic<pthread_t> loopThread{0}, destroyedOn{0};
  probe->stopHook = [&](Probe&) { ++stops; };
  probe->onDestroy = [&] { destroyedOn = pthread_self(); };
  probe->start();
  ASSERT_TRUE(testing::waitFor([&] { return probe->runs > 0; }));
  loopThread = probe->loopThread.load();
  probe.reset();
  ASSERT_TRUE(testing::waitFor([&] { return destroyedOn != 0; }));
  EXPECT_EQ(stops, 1);
  EXPECT_TRUE(pthread_equal(destroyedOn, loopThread));
  // The thread lets its Runner go last.
  EXPECT_TRUE(testing::waitFor([&] { return handler.use_count() == 1; }));
}

// With a zero join time-out the owner's join gives up while the loop thread
// may still be starting; nothing that thread uses may be destroyed under it.
TEST(Runnable, DroppedRightAfterStartWhileTheJoinTimesOut) {
  for (int i = 0; i < 50; ++i) {
    auto handler = carrier();
    auto probe = std::make_shared<Probe>("brief", handler, 0);
    probe->start();
    probe.reset();
    ASSERT_TRUE(testing::waitFor([&] { return handler.use_count() == 1; }));
  }
}

TEST(Runner, IdleAndOrphanedRunners) {
  auto handler = carrier();
  auto idle = std::make_shared<detail::Runner>(std::weak_ptr<Runnable>(), "idle", 5000, handler);
  EXPECT_FALSE(idle->running());
  EXPECT_NO_THROW(idle->join());

  // An owner gone before the thread starts: no hook runs, the loop returns.
  std::weak_ptr<Runnable> gone;
  std::atomic<int> starts{0};
  {
    auto owner = std::make_shared<Probe>("gone", handler);
    owner->startHook = [&](Probe&) { ++starts; };
    gone = owner;
  }
  auto orphan = std::make_shared<detail::Runner>(gone, "gone", 5000, handler);
  orphan->start();
  EXPECT_NO_THROW(orphan->join());
  EXPECT_FALSE(orphan->running());
  EXPECT_EQ(starts, 0);

  // Dropped right after start with a zero join time-out: the loop thread
  // keeps the Runner until it has finished.
  auto briefHandler = carrier();
  for (int i = 0; i < 50; ++i) {
    auto brief = std::make_shared<detail::Runner>(gone, "brief", 0, briefHandler);
    brief->start();
  }
  EXPECT_TRUE(testing::waitFor([&] { return briefHandler.use_count() == 1; }));
}

struct FailureCase {
  const char* what;
  bool inStart;
  std::function<void()> raise;
  std::function<void(std::exception_ptr)> check;
};

TEST(Runnable, LoopFailuresReachTheHandler) {
  const FailureCase cases[] = {
      {"I/O failure in onStart becomes a device failure", true, [] { OX_THROW(OXIOException("link lost")); },
       [](std::exception_ptr e) {
         const testing::Thrown thrown =
             testing::thrownBy<OXDeviceException>([&] { std::rethrow_exception(e); });
         ASSERT_THAT(thrown, testing::Threw<OXDeviceException>("link lost"));
         const boost::exception_ptr* nested =
             boost::get_error_info<boost::errinfo_nested_exception>(*thrown.as<OXDeviceException>());
         ASSERT_NE(nested, nullptr);
         EXPECT_THROW(boost::rethrow_exception(*nested), OXIOException);
       }},
      {"interface failure in run passes unchanged", false, [] { OX_THROW(ApiNotFoundException("/dev1/x")); },
       [](std::exception_ptr e) { EXPECT_THROW(std::rethrow_exception(e), ApiNotFoundException); }},
      {"foreign failure in run passes unchanged", false, [] { throw std::runtime_error("plain"); },
       [](std::exception_ptr e) { EXPECT_THROW(std::rethrow_exception(e), std::runtime_error); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto handler = carrier();
    auto probe = std::make_shared<Probe>("failing", handler);
    if (c.inStart)
      probe->startHook = [&](Probe&) { c.raise(); };
    else
      probe->runHook = [&](Probe&) { c.raise(); };
    probe->start();
    ASSERT_TRUE(testing::waitFor([&] { return !probe->running(); }));
    EXPECT_TRUE(probe->threw());
    EXPECT_EQ(probe->stopCalls, 1);
    EXPECT_EQ(probe->stops, 0);  // onStop only after a stop request
    EXPECT_EQ(probe->runs, c.inStart ? 0 : 1);
    std::exception_ptr e = handler->pop();
    ASSERT_TRUE(e);
    c.check(e);
    EXPECT_EQ(handler->pop(), nullptr);
    probe->join();
  }
}

// The loop thread hands its failure on and keeps no reference to it: the
// thread that takes it frees it. Freed by the loop thread after the taker
// had read it, the two would meet only in the run time's reference count,
// which ThreadSanitizer does not see.
struct Tracked : std::runtime_error {
  explicit Tracked(std::atomic<std::thread::id>* freedOn)
      : std::runtime_error("tracked"), freedOn_(freedOn) {}
  Tracked(const Tracked&) = default;
  ~Tracked() override { *freedOn_ = std::this_thread::get_id(); }
  std::atomic<std::thread::id>* freedOn_;
};

// Hands each failure to the test and returns only once the test let it go.
class HandOver : public ExceptionHandler {
 public:
  void handle(std::exception_ptr e) override {
    std::unique_lock<std::mutex> lock(mutex_);
    held_ = std::move(e);
    changed_.notify_all();
    changed_.wait(lock, [this] { return dropped_; });
  }
  void takeAndDrop() {
    std::exception_ptr taken;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return held_ != nullptr; });
      taken = std::move(held_);
    }
    EXPECT_THROW(std::rethrow_exception(taken), Tracked);
    taken = nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    dropped_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::exception_ptr held_;
  bool dropped_ = false;
};

TEST(Runnable, ALoopFailureIsFreedByTheThreadThatTakesIt) {
  std::atomic<std::thread::id> freedOn{};
  auto handover = std::make_shared<HandOver>();
  auto probe = std::make_shared<Probe>("failing", handover);
  probe->runHook = [&](Probe&) { throw Tracked(&freedOn); };
  probe->start();
  handover->takeAndDrop();
  ASSERT_TRUE(testing::waitFor([&] { return !probe->running(); }));
  EXPECT_EQ(freedOn.load(), std::this_thread::get_id());
  probe->join();
}

class Forgiving : public Probe {
 public:
  using Probe::Probe;

 protected:
  void translateRethrow(std::exception_ptr) override {}
};

TEST(Runnable, ATranslationThatReturnsEndsTheLoopQuietly) {
  auto handler = carrier();
  auto probe = std::make_shared<Forgiving>("forgiving", handler);
  probe->runHook = [](Probe&) { OX_THROW(OXException("ignored")); };
  probe->start();
  ASSERT_TRUE(testing::waitFor([&] { return !probe->running(); }));
  EXPECT_FALSE(probe->threw());
  EXPECT_EQ(probe->stopCalls, 0);
  EXPECT_EQ(probe->stops, 0);
  EXPECT_EQ(handler->pop(), nullptr);
  probe->join();
}

TEST(Runnable, SetPriorityOnTheLoopThread) {
  auto probe = std::make_shared<Probe>("priority", carrier());
  int policyBefore = -1, policyAfterOther = -1, policyAfterNormal = -1;
  probe->startHook = [&](Probe& self) {
    sched_param param{};
    pthread_getschedparam(pthread_self(), &policyBefore, &param);
    self.setPriority(3);
    pthread_getschedparam(pthread_self(), &policyAfterOther, &param);
    self.setPriority(2);  // may be refused without privileges; never throws
    self.setPriority(1);
    pthread_getschedparam(pthread_self(), &policyAfterNormal, &param);
  };
  probe->start();
  probe->join();
  EXPECT_FALSE(probe->threw());
  EXPECT_EQ(policyAfterOther, policyBefore);
  EXPECT_EQ(policyAfterNormal, SCHED_OTHER);
}

}  // namespace
}  // namespace orvex::threading
