// What a lost connection leaves of a handle, through the exported
// functions: the handle's own calls fail until oxAPIConnect, that connect
// ends the handle's modules (also when it fails, which leaves every module
// call with "Connection invalid."), and a program that keeps its modules
// lets their own execute connect them again.

#include "oxAPI.h"

#include "simserver/sim_server.hpp"
#include "support/module_client.hpp"
#include "support/wait_for.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace orvex {
namespace {

using testing::waitFor;

class HandleAfterConnectionLoss : public ::testing::Test, protected testing::ModuleClient {
 protected:
  void SetUp() override {
    server_ = std::make_unique<simserver::SimServer>(simserver::SimServerOptions{});
    port_ = server_->port();
    ASSERT_NO_FATAL_FAILURE(connectBinmsgOnly(port_));
    ASSERT_NO_FATAL_FAILURE(create("scopeModule"));
    ASSERT_TRUE(handleCallWorks()) << lastError();
    ASSERT_NO_FATAL_FAILURE(execute());
    ASSERT_FALSE(finished());
    server_->stop();
    server_.reset();
    // The running module notices the loss by itself and ends.
    ASSERT_TRUE(waitFor([&] { return finished(); }));
  }
  void TearDown() override { close(); }

  void startAgain() {
    simserver::SimServerOptions options;
    options.port = port_;
    server_ = std::make_unique<simserver::SimServer>(options);
  }
  bool handleCallWorks() {
    int64_t revision = 0;
    return oxAPIGetValueI(handle_, "/ox/about/revision", &revision) == OX_SUCCESS;
  }

  std::unique_ptr<simserver::SimServer> server_;
  uint16_t port_ = 0;
};

// The handle's own calls fail until a connect, and the connect ends the
// handle's modules: one tried while the server is still away fails and
// leaves every module call with "Connection invalid.", one that succeeds
// leaves the old module handles unknown.
TEST_F(HandleAfterConnectionLoss, TheHandlesCallsNeedAConnectWhichEndsItsModules) {
  int64_t revision = 0;
  EXPECT_EQ(oxAPIGetValueI(handle_, "/ox/about/revision", &revision), OX_ERROR_GENERAL);
  EXPECT_NE(lastError().find("Connection lost."), std::string::npos) << lastError();
  EXPECT_EQ(oxAPIConnect(handle_, "127.0.0.1", port_), OX_ERROR_GENERAL);
  int64_t done = 0;
  EXPECT_EQ(oxAPIModFinished(handle_, module_, &done), OX_ERROR_CONNECTION);
  EXPECT_NE(lastError().find("Connection invalid."), std::string::npos) << lastError();
  startAgain();
  EXPECT_EQ(oxAPIModExecute(handle_, module_), OX_ERROR_CONNECTION);
  EXPECT_NE(lastError().find("Connection invalid."), std::string::npos) << lastError();
  ASSERT_EQ(oxAPIConnect(handle_, "127.0.0.1", port_), OX_SUCCESS) << lastError();
  EXPECT_TRUE(handleCallWorks()) << lastError();
  EXPECT_EQ(oxAPIModExecute(handle_, module_), OX_ERROR_GENERAL);
  EXPECT_EQ(lastError(), "No module found for the handle specified.");
  module_ = 0;  // ended with the connect: nothing left to clear
}

// Left without a connect, the handle keeps its modules: once the server is
// back, a module's own execute connects it again while the handle's calls
// still fail; a second handle serves those meanwhile.
TEST_F(HandleAfterConnectionLoss, AModuleKeptConnectsAgainByItsOwnExecute) {
  startAgain();
  ASSERT_EQ(oxAPIModExecute(handle_, module_), OX_SUCCESS) << lastError();
  EXPECT_FALSE(finished());
  EXPECT_FALSE(handleCallWorks());
  EXPECT_NE(lastError().find("Connection lost."), std::string::npos) << lastError();
  OXConnectionHandle second = nullptr;
  ASSERT_EQ(oxAPIInit(&second), OX_SUCCESS);
  EXPECT_EQ(oxAPIConnect(second, "127.0.0.1", port_), OX_SUCCESS);
  int64_t revision = 0;
  EXPECT_EQ(oxAPIGetValueI(second, "/ox/about/revision", &revision), OX_SUCCESS);
  EXPECT_EQ(oxAPIDestroy(second), OX_SUCCESS);
  EXPECT_FALSE(finished());
}

}  // namespace
}  // namespace orvex
