#pragma once
// The client of one kernel's Session capability: every node operation of a
// Cap'n Proto connection becomes Session requests here. Runs wholly on the
// event loop of its RPC connection; no operation rejects its promise, every
// failure arrives inside the result.

#include "io/protocol/session/capnp/client/capnp_lazy_node_event.hpp"
#include "io/protocol/session/capnp/client/subscription_server.hpp"
#include "io/protocol/session/common/client_connection.hpp"
#include "oxAPI.h"
#include "utils/kj/hopefully.hpp"

#include <kj/async.h>

#include <complex>
#include <cstddef>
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

  virtual Hopefully<std::vector<std::string>> listNodes(const std::string& pathExpression,
                                                        uint32_t flags) = 0;
  virtual Hopefully<JsonString> listNodesJson(const std::string& pathExpression, uint32_t flags) = 0;
  // The reply itself, unexamined: read and destroy it on the event loop.
  virtual Hopefully<GetValuesResponse> get(const std::string& path) = 0;
  virtual Hopefully<std::vector<std::unique_ptr<LazyNodeEvent>>> getNodes(const std::string& pathExpression,
                                                                          uint32_t flags) = 0;
  // The getValues reply of every listed node, unexamined.
  virtual Hopefully<GetValuesResponse> getNodesRaw(const std::string& pathExpression, uint32_t flags) = 0;

  // Every set lists its path first and writes to each listed path. Plain and
  // synchronous sets wait for their writes; asynchronous and transactional
  // ones return once the writes are sent and leave their answers to the next
  // plain set, endTransaction or sync.
  virtual Hopefully<void> set(const std::string& path, const std::string& value, SetValueMode mode) = 0;
  virtual Hopefully<void> set(const std::string& path, int64_t value, SetValueMode mode) = 0;
  virtual Hopefully<void> set(const std::string& path, double value, SetValueMode mode) = 0;
  virtual Hopefully<void> set(const std::string& path, std::complex<double> value, SetValueMode mode) = 0;
  virtual Hopefully<void> set(const std::string& path, const std::vector<uint8_t>& value,
                              SetValueMode mode) = 0;
  // The bytes at data stay alive and unchanged until the result has settled.
  virtual Hopefully<void> set(const std::string& path, const void* data, OXVectorElementType_enum elementType,
                              std::size_t count, SetValueMode mode) = 0;
  virtual Hopefully<bool> hasTransactionSupport() = 0;
  virtual Hopefully<void> beginTransaction() = 0;
  virtual Hopefully<void> endTransaction() = 0;
  // The kernel streams the path's values into the sink while the lifetime lives.
  virtual Hopefully<SubscriptionLifetime> subscribe(const std::string& path, AnnotatedValueSink& sink) = 0;
  virtual Hopefully<void> unsubscribe(const std::vector<std::string>& paths) = 0;
  // Waits for every outstanding write; their failures are only logged.
  virtual kj::Promise<void> sync() = 0;
  virtual Hopefully<void> disconnectDevice() = 0;
};

}  // namespace orvex::capnp_client
