#pragma once
// A kernel connection on the test thread's loop for the session client's
// tests: the test kernel, the RPC client and the session client over it.

#include "capnpkernel/test_kernel.hpp"
#include "io/protocol/capnp/common/rpc_client.hpp"
#include "io/protocol/capnp/session/session_protocol.hpp"
#include "io/protocol/device/oxcom/vector_block_header.hpp"
#include "io/protocol/session/capnp/client/basic_async_capnp_connection.hpp"
#include "io/protocol/session/capnp/client/server_value_conversion.hpp"
#include "utils/kj/thread_local_execution_context.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace orvex::capnp_client {

using testing::KernelFault;
using testing::KernelHeader;
using testing::TestKernel;

inline std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

inline std::string eventPath(const OXEvent& event) { return reinterpret_cast<const char*>(event.path); }

template <class T>
T load(const uint8_t* at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

inline simserver::SimNodeTree smallTree() {
  simserver::SimNodeTree tree;
  tree.setDouble("/dev8000/oscs/0/freq", 1.0e6);
  tree.setInteger("/dev8000/sigouts/0/on", 1);
  tree.setString("/dev8000/features/devtype", "KT2LI");
  tree.setComplex("/dev8000/qas/0/rotations/0", 0.5, -0.5);
  return tree;
}

// One kernel connection on this thread's loop: the RPC client and the
// session client over it.
class CapnpClientTest : public ::testing::Test {
 protected:
  explicit CapnpClientTest(simserver::SimNodeTree tree = smallTree()) : kernel_(std::move(tree)) {}

  // kj handles may declare throwing destructors.
  ~CapnpClientTest() noexcept override {}

  void SetUp() override { connection_ = connect(); }

  std::unique_ptr<BasicAsyncCapnpConnection> connect() {
    rpc_ = kj_asio::RpcClient::launch(context_->getNetwork(), "127.0.0.1", kernel_.port(),
                                      capnp_session::sessionReaderOptions(),
                                      capnp_session::sessionConnectionHeader().size())
               .wait(waitScope());
    return std::make_unique<BasicAsyncCapnpConnection>(rpc_->bootstrap().castAs<orvex_capnp::Session>());
  }

  // Destroys the session client and then its RPC connection.
  void dropConnection() {
    connection_.reset();
    rpc_.reset();
  }

  kj::WaitScope& waitScope() { return context_->getWaitScope(); }

  template <class T>
  T value(kj_asio::Hopefully<T>&& result) {
    return kj::mv(result).takePromise().wait(waitScope()).unwrap();
  }

  template <class T>
  kj_asio::ExceptionOr<T> outcome(kj_asio::Hopefully<T>&& result) {
    return kj::mv(result).takePromise().wait(waitScope());
  }

  kj::Own<kj_asio::ThreadLocalExecutionContext> context_ = kj_asio::getThreadLocalExecutionContext();
  TestKernel kernel_;
  std::unique_ptr<kj_asio::RpcClient> rpc_;
  std::unique_ptr<BasicAsyncCapnpConnection> connection_;
};

}  // namespace orvex::capnp_client
