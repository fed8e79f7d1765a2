/*
 * Starts the built kernel program as a separate process, reads the port from the first line it
 * prints, asks it over Cap'n Proto for one node's listing, and then stops it with SIGTERM.
 */
#include "io/protocol/capnp/common/rpc_client.hpp"
#include "io/protocol/capnp/session/session_protocol.hpp"
#include "support/peer_process.hpp"
#include "utils/kj/thread_local_execution_context.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <csignal>
#include <fstream>
#include <string>

namespace orvex::testing {
namespace {

// The program serves the demo device until it is told to stop.
TEST(CapnpKernelProgram, ServesListingsUntilStopped) {
  const std::string program = std::string(OX_TEST_BINARY_DIR) + "/testing/capnpkernel/oxcapnpkernel";
  ASSERT_TRUE(std::ifstream(program).good()) << "not built: " << program;
  PeerProcess peer({program});
  const std::string line = peer.readLine();
  const uint16_t port = announcedPort(line);
  ASSERT_NE(port, 0) << line;
  {
    // The inner scope drops the RPC client before the signal is sent, so the program is stopped
    // with no connection of this test still held.
    auto context = kj_asio::getThreadLocalExecutionContext();
    auto& ws = context->getWaitScope();
    auto rpc = kj_asio::RpcClient::launch(context->getNetwork(), "127.0.0.1", port,
                                          capnp_session::sessionReaderOptions(),
                                          capnp_session::sessionConnectionHeader().size())
                   .wait(ws);
    auto request = rpc->bootstrap().castAs<orvex_capnp::Session>().listNodesRequest();
    request.setPathExpression("/ox/about/revision");
    request.initClientId(16);
    const auto reply = request.send().wait(ws);
    ASSERT_EQ(reply.getPaths().size(), 1u);
    EXPECT_EQ(std::string(reply.getPaths()[0].cStr()), "/ox/about/revision");
  }
  // A process killed by the signal itself would fail WIFEXITED; the program has to catch SIGTERM
  // and return 0.
  const int status = peer.stop(SIGTERM);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace orvex::testing
