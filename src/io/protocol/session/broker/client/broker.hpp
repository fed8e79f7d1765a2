#pragma once
// One client session spread over the kernels behind an orchestrator. A
// single-path operation goes to the one kernel that serves the path (the
// greatest kernel uid among those routed for it); listings, multi-node
// reads, unsubscriptions and sync go to every kernel concerned and are
// joined in kernel-uid order; broadcasts go to every open kernel
// connection. Streamed values of every kernel land in the broker's fair
// queue, which poll drains.
//
// Runs on the loop of its broker client connection; no lock. Nothing of
// it is remembered between calls: every call routes anew.

#include "api/common/node_path.hpp"
#include "io/protocol/session/broker/client/broker_connection_manager.hpp"
#include "io/protocol/session/broker/client/hopefully_then.hpp"
#include "io/protocol/session/client-async/fair_queue.hpp"
#include "io/protocol/session/common/async_client_connection.hpp"
#include "utils/kj/hopefully.hpp"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace orvex::broker {

// Joins the answers of several kernels, in the order given, moving them.
struct JoinResults {
  std::vector<std::string> operator()(kj::Array<std::vector<std::string>>&& answers) const;
  JsonString operator()(kj::Array<JsonString>&& answers) const;
  std::vector<std::unique_ptr<LazyNodeEvent>> operator()(
      kj::Array<std::vector<std::unique_ptr<LazyNodeEvent>>>&& answers) const;
  std::vector<SyncTimestamp> operator()(kj::Array<std::vector<SyncTimestamp>>&& answers) const;
};

class Broker {
 public:
  template <class T>
  using Hopefully = kj_asio::Hopefully<T>;

  // The manager goes before the queue, into which its kernels deliver.
  Broker(std::unique_ptr<FairQueue> queue, std::unique_ptr<BrokerConnectionManager> manager);
  Broker(const Broker&) = delete;
  Broker& operator=(const Broker&) = delete;

  // The kernel connection that serves `path`: the last of those the manager
  // lists; none is OXException "No ClientConnection found for path " + path.
  Hopefully<ConnectionRef> connectionFor(const NodePath& path);

  // Routes `path` and calls call(connection) on the kernel that serves it.
  template <class T, class Call>
  Hopefully<T> routed(const NodePath& path, Call call);

  // Broadcasts and device calls.
  Hopefully<bool> isKt2Server();
  Hopefully<bool> hasTransactionSupport();
  Hopefully<void> setCancelCallback(std::weak_ptr<CancelCallback> callback);
  Hopefully<void> setProgressCallback(std::weak_ptr<ProgressCallback> callback);
  Hopefully<void> updateDevices();
  Hopefully<void> beginTransaction();
  Hopefully<void> endTransaction();
  Hopefully<void> connectDevice(const DeviceSerial& serial, const DeviceInterface& interface,
                                const std::string& params);
  Hopefully<void> disconnectDevice(const DeviceSerial& serial);
  Hopefully<void> echoDevice(const DeviceSerial& serial);
  // The kernels that serve a device, each one's queued values older than
  // its devices' stamps dropped as its answer arrives.
  Hopefully<std::vector<SyncTimestamp>> sync();

  // Across kernels.
  Hopefully<std::vector<std::string>> listNodes(const NodePaths& paths, uint32_t flags);
  // The empty listing when no kernel serves any of the paths.
  Hopefully<JsonString> listNodesJson(const NodePaths& paths, uint32_t flags);
  Hopefully<std::vector<std::unique_ptr<LazyNodeEvent>>> getNodes(const NodePaths& paths, uint32_t flags);

  // Streamed values.
  Hopefully<void> subscribe(const NodePath& path);
  Hopefully<std::vector<std::string>> unsubscribe(const NodePath& path);
  // The queue, or the first kernel connection that polls directly: the
  // queue is then only drained, before and after, without waiting.
  Hopefully<void> poll(OXEvent& event, std::chrono::milliseconds timeout);
  // Whether a kernel connection ended while the broker held it: what was
  // subscribed there streams no more.
  bool lostKernel() const noexcept;
  // Drops every queued value of each device older than its stamp, and
  // refuses older ones from then on; devices never queued are left alone.
  void filterOldPollData(const std::vector<SyncTimestamp>& stamps);

 private:
  AsyncClientConnection* firstDirectPoller();
  Hopefully<void> populate(OXEvent& event, std::chrono::milliseconds timeout);
  template <class Call>
  Hopefully<void> broadcast(Call call);

  std::unique_ptr<FairQueue> fairQueue_;
  std::unique_ptr<BrokerConnectionManager> connectionManager_;
};

template <class T, class Call>
kj_asio::Hopefully<T> Broker::routed(const NodePath& path, Call call) {
  return thenAsk<T>(connectionFor(path), [call = kj::mv(call)](ConnectionRef connection) mutable {
    return call(connection.get());
  });
}

}  // namespace orvex::broker
