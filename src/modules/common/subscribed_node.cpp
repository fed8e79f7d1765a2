/*
 * Keeps which subscriber, client or module, holds a signal as two bits, and derives the node's
 * operations and flags from them. Adding a subscriber changes the bits alone; the derived values
 * follow when rebuild runs.
 */
#include "modules/common/subscribed_node.hpp"

#include "oxInterface/oxCore/nodedata/PathSignalPair.hpp"

namespace orvex {

// `device` is taken from the member `path`, which is declared and so initialised first; `nodePath`
// is already moved from.
SubscribedNode::SubscribedNode(std::string nodePath)
    : path(std::move(nodePath)), device(extractDeviceId(path)) {
  signals.max_load_factor(1.0f);
}

std::pair<SubscribedSignal*, bool> SubscribedNode::addSubscriber(const std::string& signal, bool internal) {
  auto [at, inserted] = signals.try_emplace(signal);
  if (inserted) at->second.name = signal;
  SubscribedSignal& entry = at->second;
  const uint32_t before = entry.state;
  // The bits are independent: a client joining the module's own subscription turns 2 into 3, and
  // dropping the client leaves 2.
  entry.state |= internal ? SubscribedSignal::kModule : SubscribedSignal::kClient;
  return {&entry, entry.state != before};
}

uint32_t SubscribedNode::stateAfterUnsubscribe(uint32_t state, bool internal) noexcept {
  return state & ~(internal ? SubscribedSignal::kModule : SubscribedSignal::kClient);
}

void SubscribedNode::rebuild() {
  operations.clear();
  internallySubscribed = false;
  userSubscribed = false;
  for (auto& [name, entry] : signals) {
    if (entry.state == 0) continue;
    if (entry.handler) entry.handler->contribute(*this);
    if (entry.state & SubscribedSignal::kModule) internallySubscribed = true;
    if (entry.state & SubscribedSignal::kClient) userSubscribed = true;
  }
}

bool SubscribedNode::anySignalSubscribed() const noexcept {
  for (const auto& entry : signals) {
    if (entry.second.state != 0) return true;
  }
  return false;
}

}  // namespace orvex
