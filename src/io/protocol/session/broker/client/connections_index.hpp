#pragma once
// The kernel connections of one broker session and the routes from node-path
// levels to them. Each connection is held with a promise of its end; when
// that completes, normally or not, the kernel's routes go at once and the
// connection itself is freed in a later turn, once none of the promises it
// has handed out is still pending.
//
// Used on one event loop only; no lock.

#include "api/common/node_path.hpp"
#include "device/common/device_serial.hpp"
#include "io/protocol/capnp/orchestrator/orchestrator_protocol.hpp"
#include "io/protocol/session/broker/client/counted_connection.hpp"
#include "io/protocol/session/common/async_client_connection.hpp"
#include "nodes/common/path_index_node.hpp"
#include "utils/kj/destructor_catcher.hpp"

#include <kj/async.h>
#include <boost/range/any_range.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string_view>
#include <unordered_map>

namespace orvex::broker {

using capnp_orchestrator::KernelUid;

// One kernel per uid, in uid order.
using ServerMap = std::map<KernelUid, std::reference_wrapper<AsyncClientConnection>>;
using ConnectionRange = boost::any_range<AsyncClientConnection, boost::forward_traversal_tag,
                                         AsyncClientConnection&, std::ptrdiff_t>;

// The route a tree node carries; no route while the connection is null.
struct IndexingNode {
  KernelUid uid;
  AsyncClientConnection* connection = nullptr;
};

class ConnectionsIndex {
 public:
  ConnectionsIndex();
  ~ConnectionsIndex() noexcept;
  ConnectionsIndex(const ConnectionsIndex&) = delete;
  ConnectionsIndex& operator=(const ConnectionsIndex&) = delete;

  // Takes `connection` unless the uid is held already; then it stays with
  // the caller and `ended` is dropped. Returns the connection the index
  // holds for the uid.
  AsyncClientConnection& addConnection(KernelUid uid, std::unique_ptr<AsyncClientConnection>& connection,
                                       kj::Promise<void> ended);

  // Routes the node of `path` to a held kernel, replacing any earlier
  // route there; for a kernel not held only a debug record is written.
  void route(std::string_view path, KernelUid uid);
  void route(const DeviceSerial& serial, KernelUid uid);

  AsyncClientConnection* findConnection(KernelUid uid);
  AsyncClientConnection* findConnection(const DeviceSerial& serial);
  // The kernels routed for the path's first level only: all of them for a
  // path without levels, those matching a level that holds "*".
  ServerMap connectionsForPath(const NodePath& path);
  ConnectionRange all() const;
  // How many held kernel connections have ended since the index was made.
  uint64_t endedConnections() const noexcept { return endedConnections_; }

 private:
  struct UidHash {
    std::size_t operator()(const KernelUid& uid) const noexcept;
  };
  struct Deref {
    using result_type = AsyncClientConnection&;
    AsyncClientConnection& operator()(
        const std::pair<const KernelUid, std::unique_ptr<CountedConnection>>& entry) const {
      return *entry.second;
    }
  };
  class ErrorHandler : public kj::TaskSet::ErrorHandler {
   public:
    void taskFailed(kj::Exception&& exception) override;
  };
  using Node = PathIndexNode<IndexingNode>;

  void removeConnection(KernelUid uid);
  void release(CountedConnection* connection);

  std::unordered_map<KernelUid, std::unique_ptr<CountedConnection>, UidHash> connections_;
  // Dropped kernels whose connections still have promises out.
  std::map<CountedConnection*, std::unique_ptr<CountedConnection>> retired_;
  std::unique_ptr<Node> tree_;
  uint32_t nodeCounter_ = 0;
  uint64_t endedConnections_ = 0;
  ErrorHandler handler_;
  kj_asio::DestructorCatcher<kj::TaskSet> tasks_;
};

}  // namespace orvex::broker
