// One handle shared by several threads against the simulated data server:
// the handle serialises the calls, so that reads, writes, failures with
// their last-error texts and polls of the receive queue never meet inside
// it. Run under ASan in the test build and under TSan by scripts/tsan.sh.

#include "oxAPI.h"

#include "simserver/sim_server.hpp"
#include "support/wait_for.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr const char* kFrequency = "/dev8000/oscs/0/freq";
constexpr const char* kSample = "/dev8000/demods/0/sample";
constexpr const char* kMissing = "/dev8000/nothing/here";

struct Shared {
  Shared() {
    EXPECT_EQ(oxAPIInit(&handle), OX_SUCCESS);
    EXPECT_EQ(oxAPIConnect(handle, "127.0.0.1", server.port()), OX_SUCCESS);
  }
  ~Shared() { oxAPIDestroy(handle); }
  orvex::simserver::SimServer server;
  OXConnectionHandle handle = nullptr;
};

// Runs `work(round)` on `threads` threads for `rounds` rounds each.
template <class Work>
void onThreads(int threads, int rounds, Work work) {
  std::vector<std::thread> running;
  for (int t = 0; t < threads; ++t) {
    running.emplace_back([&, t] {
      for (int round = 0; round < rounds; ++round) work(t, round);
    });
  }
  for (auto& thread : running) thread.join();
}

TEST(HandleThreads, FourThreadsShareOneHandle) {
  Shared s;
  const std::vector<double> written = {1.0e6, 2.0e6, 3.0e6, 4.0e6};
  ASSERT_EQ(oxAPISetValueD(s.handle, kFrequency, written[0]), OX_SUCCESS);
  std::atomic<int> failures{0};
  std::atomic<uint64_t> samples{0};
  std::unique_ptr<OXEvent, void (*)(OXEvent*)> event(oxAPIAllocateEventEx(), oxAPIDeallocateEventEx);
  onThreads(4, 60, [&](int thread, int round) {
    switch (thread) {
      case 0: {  // writes and reads back one of the written values
        if (oxAPISetValueD(s.handle, kFrequency, written[round % written.size()]) != OX_SUCCESS) ++failures;
        double value = 0;
        if (oxAPIGetValueD(s.handle, kFrequency, &value) != OX_SUCCESS) ++failures;
        if (std::find(written.begin(), written.end(), value) == written.end()) ++failures;
        break;
      }
      case 1: {  // fails and reads a last-error text while others succeed
        double value = 0;
        if (oxAPIGetValueD(s.handle, kMissing, &value) == OX_SUCCESS) ++failures;
        char text[512];
        if (oxAPIGetLastError(s.handle, text, sizeof text) != OX_SUCCESS) ++failures;
        if (std::memchr(text, 0, sizeof text) == nullptr) ++failures;
        break;
      }
      case 2: {  // polls the receive queue the others' replies pass through
        if (round == 0 && oxAPISubscribe(s.handle, kSample) != OX_SUCCESS) ++failures;
        if (oxAPIPollDataEx(s.handle, event.get(), 5) != OX_SUCCESS) ++failures;
        if (event->valueType != 0) {
          if (std::strcmp(reinterpret_cast<const char*>(event->path), "/DEV8000/DEMODS/0/SAMPLE") != 0)
            ++failures;
          samples += event->count;
        }
        break;
      }
      default: {  // listings, whose texts are longer than any reply
        char listing[4096];
        if (oxAPIListNodes(s.handle, "/dev8000/oscs", listing, sizeof listing, 0) != OX_SUCCESS) ++failures;
        break;
      }
    }
  });
  EXPECT_EQ(failures.load(), 0);
  EXPECT_GT(samples.load(), 0u);
}

// A destroy waits for the call running on the handle; calls that come after
// it, or that waited behind it, are refused as on any dead handle. Another
// handle goes on untouched.
TEST(HandleThreads, DestroyWaitsForTheRunningCallAndLeavesOtherHandlesAlone) {
  Shared doomed;
  Shared other;
  std::unique_ptr<OXEvent, void (*)(OXEvent*)> event(oxAPIAllocateEventEx(), oxAPIDeallocateEventEx);
  ASSERT_EQ(oxAPISubscribe(doomed.handle, kSample), OX_SUCCESS);
  std::atomic<bool> polling{false};
  std::atomic<int> refused{0};
  std::thread poller([&] {
    polling = true;
    while (true) {
      const OXResult_enum code = oxAPIPollDataEx(doomed.handle, event.get(), 20);
      if (code == OX_ERROR_CONNECTION) {
        ++refused;
        break;
      }
      if (code != OX_SUCCESS) break;
    }
  });
  while (!polling) std::this_thread::yield();
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(oxAPIDestroy(doomed.handle), OX_SUCCESS);
  poller.join();
  EXPECT_EQ(refused.load(), 1);
  EXPECT_EQ(oxAPIDestroy(doomed.handle), OX_ERROR_INVALID_ARGUMENT);
  doomed.handle = nullptr;
  double value = 0;
  EXPECT_EQ(oxAPIGetValueD(other.handle, kFrequency, &value), OX_SUCCESS);
}

// Waiting calls take the handle in the order they came: a set made while
// another thread polls in a loop waits for the poll that runs when it
// comes, not for the next one too. Counted in the poller's polls that end
// during each set: the one running, at most.
TEST(HandleThreads, AWaitingCallGoesBeforeTheNextCallOfAThreadThatCallsInALoop) {
  Shared s;
  std::atomic<bool> stop{false};
  std::atomic<int> pollsDone{0};
  std::thread poller([&] {
    std::unique_ptr<OXEvent, void (*)(OXEvent*)> event(oxAPIAllocateEventEx(), oxAPIDeallocateEventEx);
    while (!stop) {
      oxAPIPollDataEx(s.handle, event.get(), 300);
      ++pollsDone;
    }
  });
  ASSERT_TRUE(orvex::testing::waitFor([&] { return pollsDone > 0; }));
  std::vector<int> overtaken;
  for (int round = 0; round < 6; ++round) {
    const int before = pollsDone;
    EXPECT_EQ(oxAPISetValueD(s.handle, kFrequency, 1.0e6 + round), OX_SUCCESS);
    overtaken.push_back(pollsDone - before);
  }
  stop = true;
  poller.join();
  EXPECT_THAT(overtaken, ::testing::Each(::testing::Le(1)));
}

// Handles of their own, connected by threads that start at the same moment:
// the first connections of a process make their event loops together. Each
// connection works, and each is destroyed cleanly.
TEST(HandleThreads, ThreadsThatConnectAtOnceEachGetAWorkingConnection) {
  orvex::simserver::SimServer server;
  constexpr int kThreads = 8;
  std::mutex gate;
  std::condition_variable opened;
  int waiting = kThreads;
  std::atomic<int> failures{0};
  onThreads(kThreads, 1, [&](int, int) {
    OXConnectionHandle handle = nullptr;
    if (oxAPIInit(&handle) != OX_SUCCESS) ++failures;
    {
      // Every thread sleeps here until the last one comes; all connect then.
      std::unique_lock<std::mutex> lock(gate);
      if (--waiting == 0) opened.notify_all();
      opened.wait(lock, [&] { return waiting == 0; });
    }
    if (handle == nullptr) return;
    double value = 0;
    if (oxAPIConnect(handle, "127.0.0.1", server.port()) != OX_SUCCESS) ++failures;
    if (oxAPIGetValueD(handle, kFrequency, &value) != OX_SUCCESS) ++failures;
    if (oxAPIDestroy(handle) != OX_SUCCESS) ++failures;
  });
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
