#include "io/protocol/session/broker/client/connections_index.hpp"

#include "logging/logging.hpp"

#include <boost/range/adaptor/transformed.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <string>
#include <vector>

namespace orvex::broker {

using logging::Severity;

std::size_t ConnectionsIndex::UidHash::operator()(const KernelUid& uid) const noexcept {
  // FNV-1a over the 16 bytes.
  uint64_t hash = 14695981039346656037ull;
  for (uint8_t byte : uid.value) hash = (hash ^ byte) * 1099511628211ull;
  return static_cast<std::size_t>(hash);
}

void ConnectionsIndex::ErrorHandler::taskFailed(kj::Exception&& exception) {
  OX_LOG(Severity::debug) << "Connections index task failed: " << exception.getDescription().cStr();
}

ConnectionsIndex::ConnectionsIndex() : tree_(std::make_unique<Node>()), tasks_(handler_) {}

ConnectionsIndex::~ConnectionsIndex() noexcept {
  // A promise released while the members go must not reach the task set.
  for (auto& entry : retired_) entry.second->forgetIdle();
}

AsyncClientConnection& ConnectionsIndex::addConnection(KernelUid uid,
                                                       std::unique_ptr<AsyncClientConnection>& connection,
                                                       kj::Promise<void> ended) {
  auto held = connections_.find(uid);
  if (held != connections_.end()) return *held->second;
  auto& kept = connections_[uid] = std::make_unique<CountedConnection>(std::move(connection));
  // A watch that fails says as much about the kernel as one that completes:
  // it is gone either way, and leaving it routed would send requests into
  // a dead connection.
  tasks_->add(ended.then([this, uid]() { removeConnection(uid); },
                         [this, uid](kj::Exception&& failure) {
                           OX_LOG(Severity::debug)
                               << "The watch of kernel " << boost::uuids::to_string(uid.value)
                               << " failed; dropping it as disconnected: " << failure.getDescription().cStr();
                           removeConnection(uid);
                         }));
  return *kept;
}

void ConnectionsIndex::route(std::string_view path, KernelUid uid) {
  auto held = connections_.find(uid);
  if (held == connections_.end()) {
    OX_LOG(Severity::debug) << "Cannot route requests for " << path << " to "
                            << boost::uuids::to_string(uid.value) << ". There's no kernel with such id.";
    return;
  }
  IndexingNode& node = tree_->getOrInsert(path, nodeCounter_).payload();
  node.uid = uid;
  node.connection = held->second.get();
}

void ConnectionsIndex::route(const DeviceSerial& serial, KernelUid uid) { route(serial.toLower(), uid); }

AsyncClientConnection* ConnectionsIndex::findConnection(KernelUid uid) {
  auto held = connections_.find(uid);
  return held == connections_.end() ? nullptr : held->second.get();
}

AsyncClientConnection* ConnectionsIndex::findConnection(const DeviceSerial& serial) {
  const Node* node = tree_->findNode(serial.toLower(), true, false);
  return node == nullptr ? nullptr : node->payload().connection;
}

ServerMap ConnectionsIndex::connectionsForPath(const NodePath& path) {
  ServerMap servers;
  const auto take = [&servers](const Node* node) {
    const IndexingNode& route = node->payload();
    if (route.connection != nullptr) servers.emplace(route.uid, *route.connection);
  };
  std::string_view first;
  bool any = false;
  for (std::string_view token : tokenizePath(path.str())) {
    first = token;
    any = true;
    break;
  }
  if (!any) {
    for (const Node* node : tree_->allChildren(false)) take(node);
  } else if (first.find('*') != std::string_view::npos) {
    for (const Node* node : tree_->wildcardMatching(first, false)) take(node);
  } else {
    for (const Node* node : tree_->childrenNamed(first)) take(node);
  }
  return servers;
}

ConnectionRange ConnectionsIndex::all() const { return connections_ | boost::adaptors::transformed(Deref{}); }

void ConnectionsIndex::removeConnection(KernelUid uid) {
  std::vector<std::string> paths;
  tree_->visitAll(
      [&paths, &uid](Node& node) {
        if (node.payload().connection != nullptr && node.payload().uid == uid)
          paths.push_back(node.level().path());
        return true;
      },
      true);
  // Last in name order first, so that each removal shifts no sibling left
  // to be removed.
  for (auto path = paths.rbegin(); path != paths.rend(); ++path) {
    for (Node* node : tree_->findNodes(*path, true, true)) node->removeSubtree();
  }
  auto held = connections_.find(uid);
  if (held == connections_.end()) return;
  ++endedConnections_;
  CountedConnection* connection = held->second.get();
  retired_.emplace(connection, std::move(held->second));
  connections_.erase(held);
  connection->whenIdle([this, connection]() { release(connection); });
}

void ConnectionsIndex::release(CountedConnection* connection) {
  // Never inside the continuation or the promise release that brought us
  // here: those may still be running on the connection.
  tasks_->add(kj::evalLater([this, connection]() { retired_.erase(connection); }));
}

}  // namespace orvex::broker
