#pragma once
// The client of one kernel's Session capability: every node operation of a
// Cap'n Proto connection becomes Session requests here. Runs wholly on the
// event loop of its RPC connection; no operation rejects its promise, every
// failure arrives inside the result.

#include "io/protocol/session/capnp/client/capnp_lazy_node_event.hpp"
#include "io/protocol/session/common/client_connection.hpp"
#include "utils/kj/hopefully.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orvex::capnp_client {

class AsyncCapnpConnection {
 public:
  template <class T>
  using Hopefully = kj_asio::Hopefully<T>;

  virtual ~AsyncCapnpConnection() = default;

  virtual Hopefully<std::vector<std::string>> listNodes(const std::string& pathExpression, uint32_t flags) = 0;
  virtual Hopefully<JsonString> listNodesJson(const std::string& pathExpression, uint32_t flags) = 0;
  // The reply itself, unexamined: read and destroy it on the event loop.
  virtual Hopefully<GetValuesResponse> get(const std::string& path) = 0;
  virtual Hopefully<std::vector<std::unique_ptr<LazyNodeEvent>>> getNodes(const std::string& pathExpression,
                                                                         uint32_t flags) = 0;
  // The getValues reply of every listed node, unexamined.
  virtual Hopefully<GetValuesResponse> getNodesRaw(const std::string& pathExpression, uint32_t flags) = 0;
};

}  // namespace orvex::capnp_client
