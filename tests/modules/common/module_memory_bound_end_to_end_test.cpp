// One bound in bytes on what a module keeps until a read, over every module
// that keeps a history of finished results, through the exported module
// functions against the simulated server: each row is a module with the
// settings that keep the most (no history length, or the largest one the
// module takes) on the fastest stream the server gives it, and the module's
// bound is set to a few MiB for the run. With no read, the module must reach
// its bound, say so once and go on measuring; a read then hands out records,
// no more than the bound holds, and every result flagged complete is whole.
//
// A row (`BoundCase`) names the module, what it subscribes, how the server
// streams fastest, the settings, the node whose chunks are counted, the
// words of the warning for what goes, and a check of one chunk flagged
// complete. The recorder's and the data acquisition module's rows, whose
// buffers go at the bound rather than histories, live in a table of their
// own of the same form.

#include "oxAPI.h"

#include "modules/common/memory_bound.hpp"
#include "simserver/sim_example_instrument.hpp"
#include "simserver/sim_server.hpp"
#include "support/captured_log.hpp"
#include "support/module_client.hpp"
#include "support/wait_for.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orvex {
namespace {

using testing::CapturedLog;
using testing::ModuleClient;
using testing::waitFor;

constexpr uint64_t kBound = uint64_t{4} << 20;
constexpr const char* kDevice = "dev8047";
constexpr const char* kScope = "/dev8047/scopes/0/wave";
// The value block of a chunk starts this far into it (oxAPI.h).
constexpr uint64_t kValueOffset = 472;

template <class T>
T at(const void* record, std::size_t offset) {
  T value;
  std::memcpy(&value, static_cast<const uint8_t*>(record) + offset, sizeof value);
  return value;
}

// The process's resident bytes: a module that keeps everything is stopped
// well before it takes the machine.
uint64_t residentBytes() {
  std::ifstream statm("/proc/self/statm");
  uint64_t size = 0;
  uint64_t resident = 0;
  statm >> size >> resident;
  return resident * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
}

struct BoundCase {
  const char* module;
  std::vector<std::string> subscriptions;
  std::function<void(simserver::SimServerOptions&)> fastest;
  std::function<void(ModuleClient&)> keepMost;
  // The node whose chunks the read hands out.
  std::string result;
  // What the warning says goes.
  const char* gone;
  // One chunk of `result` flagged complete: whole.
  std::function<void(const OXModuleEvent&)> whole;
};

// A scope record as the server sends it: every sample of the shot, nothing
// flagged broken.
void wholeScopeRecord(const OXModuleEvent& event) {
  const void* record = event.value;
  EXPECT_EQ(at<uint8_t>(record, 82) & 0xd, 0) << "record flags";
  EXPECT_EQ(at<uint32_t>(record, 84), 1024u) << "samples of the shot";
  EXPECT_EQ(at<uint64_t>(record, 72), 1024u) << "samples of the shot";
}

std::vector<BoundCase> boundCases() {
  return {
      {"scopeModule",
       {kScope},
       [](simserver::SimServerOptions& o) { o.scopeShotRate = 0; },
       [](ModuleClient& m) {
         m.setInt("mode", 0);
         m.setInt("historylength", 0);
       },
       kScope,
       "finished records",
       wholeScopeRecord},
  };
}

class ModuleMemoryBound : public ::testing::Test, protected ModuleClient {
 protected:
  void SetUp() override { setModuleMemoryBoundForTesting(kBound); }
  void TearDown() override {
    close();
    server_.reset();
    setModuleMemoryBoundForTesting(0);
  }

  // Reads every node and, of `c.result`, fetches every chunk: the bytes
  // handed out, the complete chunks checked whole. The fetch stops once the
  // chunks hold twice the bound, so that a module that kept everything
  // fails at once.
  struct Taken {
    uint64_t chunks = 0;
    uint64_t complete = 0;
    uint64_t bytes = 0;
  };
  Taken readAll(const BoundCase& c) {
    Taken taken;
    read([&](const Node& node) {
      if (node.name != c.result) return;
      taken.chunks += node.chunks;
      for (uint64_t k = 0; k < node.chunks && taken.bytes <= 2 * kBound; ++k) {
        const OXModuleEvent* event = chunk(k);
        // What the chunk held in the module, where it says so; its form
        // handed out otherwise.
        const uint64_t size = event->header->chunkSizeBytes;
        taken.bytes += size != 0 ? size : event->allocatedSize - kValueOffset;
        if ((event->header->flags & 1) == 0) continue;
        ++taken.complete;
        c.whole(*event);
      }
    });
    return taken;
  }

  std::unique_ptr<simserver::SimServer> server_;
};

TEST_F(ModuleMemoryBound, WhatAModuleKeepsStaysWithinItsBoundAndItGoesOnMeasuring) {
  CapturedLog log;
  for (const BoundCase& c : boundCases()) {
    SCOPED_TRACE(std::string(c.module) + " of " + c.subscriptions.front());
    close();
    server_.reset();
    log.clear();
    simserver::SimServerOptions options = simserver::exampleServerOptions({kDevice});
    c.fastest(options);
    server_ = std::make_unique<simserver::SimServer>(options);
    ASSERT_NO_FATAL_FAILURE(connect(server_->port(), OX_API_LEVEL_6));
    create(c.module);
    c.keepMost(*this);
    for (const std::string& path : c.subscriptions) subscribe(path);
    const std::string said = memoryBoundWarning(c.module, c.gone, kBound);
    const uint64_t before = residentBytes();
    execute();
    // The bound is reached with no read; a module that keeps everything
    // holds many bounds first.
    bool grew = false;
    EXPECT_TRUE(waitFor(
        [&] {
          grew = residentBytes() > before + 64 * kBound;
          return grew || log.contains(said);
        },
        std::chrono::seconds(60)));
    ASSERT_FALSE(grew) << "the process grew by " << (residentBytes() - before) << " bytes";
    ASSERT_TRUE(log.contains(said)) << log.digest();
    const Taken first = readAll(c);
    EXPECT_GT(first.complete, 0u);
    EXPECT_LE(first.bytes, kBound) << first.chunks << " chunks";
    // It goes on measuring: the next read hands out results made since.
    Taken next;
    EXPECT_TRUE(waitFor(
        [&] {
          next = readAll(c);
          return next.complete > 0;
        },
        std::chrono::seconds(60)));
    EXPECT_LE(next.bytes, kBound);
    // Once a run.
    EXPECT_EQ(log.count(said), 1u);
    finish();
  }
}

}  // namespace
}  // namespace orvex
