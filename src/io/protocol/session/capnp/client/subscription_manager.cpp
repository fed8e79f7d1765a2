/*
 * Turns a path expression into leaf paths by asking the kernel for a listing, then opens or closes
 * one subscription per leaf. The leaf table holds a SubscriptionLifetime for each confirmed
 * subscription; erasing an entry ends local delivery, and the unsubscribe request to the kernel
 * follows in the background. Subscribing fails when nothing is listed, while unsubscribing then
 * returns an empty list.
 */
#include "io/protocol/session/capnp/client/subscription_manager.hpp"

#include "utils/kj/join_promises.hpp"

namespace orvex::capnp_client {

namespace {

// Leaves with their full paths, as the kernel needs them for subscriptions.
constexpr uint32_t kSubscribeListingFlags = 0x87;
// The subscribe flags with one more bit set: 0x87 | 0x20 = 0xA7.
constexpr uint32_t kUnsubscribeListingFlags = 0xA7;

// Keeps its own copy of the path text, since the check runs once the listing arrives and the
// caller's NodePath may be gone by then.
auto checkNonEmptyListNodes(const NodePath& path) {
  return [path = path.str()](std::vector<std::string>&& listed) {
    if (listed.empty()) OX_THROW(ApiNotFoundException(path));
    return std::move(listed);
  };
}

}  // namespace

namespace detail {

kj_asio::Hopefully<void> SubscriptionManagerImpl::subscribeToPath(const std::string& path) {
  // An entry appears only on confirmation, so two calls for one leaf made before that both send a
  // request.
  if (lifetimes_.count(path) != 0) return kj_asio::ExceptionOr<void>();
  return connection_.subscribe(path, sink_).ifOk([this, path](SubscriptionLifetime&& lifetime) {
    // An overlapping subscription may have been confirmed first: it stays.
    lifetimes_.emplace(path, std::move(lifetime));
  });
}

kj_asio::Hopefully<void> SubscriptionManagerImpl::subscribeToPaths(const std::vector<std::string>& paths) {
  auto pending = kj::heapArrayBuilder<kj::Promise<kj_asio::ExceptionOr<void>>>(paths.size());
  for (const auto& path : paths) pending.add(subscribeToPath(path).takePromise());
  return kj_asio::joinPromises(pending.finish());
}

std::vector<std::string> SubscriptionManagerImpl::unsubscribeFromPaths(
    const std::vector<std::string>& paths) {
  std::vector<std::string> dropped;
  for (const auto& path : paths) {
    // A path given twice is erased and reported once, as the second erase returns 0.
    if (lifetimes_.erase(path) != 0) dropped.push_back(path);
  }
  if (!dropped.empty())
    tasks_.fireAndForget(connection_.unsubscribe(dropped), kj_asio::kUnknownTaskDescription);
  return dropped;
}

}  // namespace detail

kj_asio::Hopefully<void> SubscriptionManager::subscribe(const NodePath& path) {
  return connection_.listNodes(path.str(), kSubscribeListingFlags)
      .ifOk(checkNonEmptyListNodes(path))
      .takePromise()
      .then([this](kj_asio::ExceptionOr<std::vector<std::string>>&& listed)
                -> kj::Promise<kj_asio::ExceptionOr<void>> {
        if (listed.hasException()) return kj_asio::ExceptionOr<void>(kj_asio::detail::heldException(listed));
        return impl_.subscribeToPaths(std::move(listed).unwrap()).takePromise();
      });
}

kj_asio::Hopefully<std::vector<std::string>> SubscriptionManager::unsubscribe(const NodePath& path) {
  return connection_.listNodes(path.str(), kUnsubscribeListingFlags)
      .ifOk([this](std::vector<std::string>&& paths) { return impl_.unsubscribeFromPaths(paths); });
}

}  // namespace orvex::capnp_client
