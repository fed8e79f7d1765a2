// Modules subscribed to a stream that they do not measure, through the
// exported module functions: a module of every name, never executed, and
// the measuring ones also executed and finished, sit beside a stream of
// 10000 samples/s (one sample per message). What the module's own
// connection holds in its receive queue must come back to a small bound
// once the server has streamed ten times that bound, rather than keep
// every message until the module is cleared.

#include "oxAPI.h"

#include "api/c/connection_proxy.hpp"
#include "api/common/api_session.hpp"
#include "io/protocol/session/binmsg/client/binmsg_connection.hpp"
#include "simserver/sim_example_instrument.hpp"
#include "simserver/sim_server.hpp"
#include "support/module_client.hpp"
#include "support/wait_for.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orvex {
namespace {

using testing::waitFor;

constexpr uint64_t kStreamedSamples = 10000;
constexpr std::size_t kHeldBound = 1000;

// The messages a connection holds, as it last looked at its socket or
// handed out a value: written on the module's thread, read by the test's.
struct HeldMessages {
  std::atomic<std::size_t> latest{0};
};

class WatchedConnection final : public BinmsgConnection {
 public:
  explicit WatchedConnection(std::shared_ptr<HeldMessages> held) : held_(std::move(held)) {}

  void poll(OXEvent& event, std::chrono::milliseconds timeout) override {
    BinmsgConnection::poll(event, timeout);
    held_->latest = queuedMessages();
  }
  void checkLink() override {
    BinmsgConnection::checkLink();
    held_->latest = queuedMessages();
  }

 private:
  std::shared_ptr<HeldMessages> held_;
};

class IdleModuleStream : public ::testing::Test, protected testing::ModuleClient {
 protected:
  static void SetUpTestSuite() {
    simserver::SimServerOptions options = simserver::exampleServerOptions({"dev8047"});
    options.streamRate = 10000;
    options.streamBatch = 1;
    server_ = std::make_unique<simserver::SimServer>(options);
  }
  static void TearDownTestSuite() { server_.reset(); }
  void TearDown() override { close(); }

  // Every connection of the handle, the modules' own included, is watched;
  // the last one made belongs to the last module created.
  void connect() {
    ASSERT_EQ(oxAPIInit(&handle_), OX_SUCCESS);
    ApiSessionServices services = defaultApiSessionServices();
    services.makeConnection = [this] {
      held_.push_back(std::make_shared<HeldMessages>());
      return std::make_unique<WatchedConnection>(held_.back());
    };
    findConnectionProxy(handle_)->session = std::make_unique<ApiSession>(services);
    ASSERT_EQ(oxAPIConnectEx(handle_, "127.0.0.1", server_->port(), OX_API_LEVEL_6, nullptr), OX_SUCCESS)
        << lastError();
  }

  struct Case {
    const char* module;
    std::function<void(ModuleClient&)> setUp;
    const char* path = "/dev8047/demods/0/sample";
  };

  // Creates, subscribes, runs `idle` and then waits for the stream.
  void checkIdle(const Case& c, const std::function<void(ModuleClient&)>& idle) {
    close();
    held_.clear();
    connect();
    create(c.module);
    const std::shared_ptr<HeldMessages> held = held_.back();
    if (c.setUp) c.setUp(*this);
    subscribe(c.path);
    if (idle) idle(*this);
    const uint64_t start = server_->streamedSamples();
    ASSERT_TRUE(waitFor([&] { return server_->streamedSamples() >= start + kStreamedSamples; },
                        std::chrono::seconds(60)));
    EXPECT_TRUE(waitFor([&] { return held->latest.load() < kHeldBound; }))
        << held->latest.load() << " messages held after " << server_->streamedSamples() - start
        << " samples streamed";
  }

  static std::unique_ptr<simserver::SimServer> server_;
  std::vector<std::shared_ptr<HeldMessages>> held_;
};

std::unique_ptr<simserver::SimServer> IdleModuleStream::server_;

void onDevice(testing::ModuleClient& m) { m.setString("device", "dev8047"); }

TEST_F(IdleModuleStream, AModuleOfEveryNameNeverExecutedKeepsNothingOfItsStream) {
  const Case cases[] = {
      {"sweep", onDevice},
      {"zoomFFT", onDevice},
      {"trigger", onDevice},
      {"record", onDevice},
      {"pllAdvisor", nullptr},
      {"pidAdvisor", onDevice},
      {"deviceSettings", onDevice},
      {"precompensationAdvisor", nullptr},
      {"saveEngine", nullptr},
      {"awgModule", nullptr},
      {"impedanceModule", nullptr},
      {"multiDeviceSyncModule", nullptr},
      {"scopeModule", nullptr},
      {"dataAcquisitionModule", onDevice, "/dev8047/demods/0/sample.x"},
      {"quantumAnalyzerModule", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.module);
    checkIdle(c, nullptr);
  }
}

TEST_F(IdleModuleStream, AMeasuringModuleFinishedKeepsNothingOfItsStream) {
  const auto endless = [](ModuleClient& m) {
    onDevice(m);
    m.setInt("endless", 1);
  };
  const Case cases[] = {
      {"sweep", onDevice},
      {"zoomFFT", endless},
      {"record", endless},
      {"scopeModule", nullptr},
      {"dataAcquisitionModule", endless, "/dev8047/demods/0/sample.x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.module);
    checkIdle(c, [](ModuleClient& m) {
      m.execute();
      m.finish();
      EXPECT_TRUE(m.finished());
    });
  }
}

}  // namespace
}  // namespace orvex
