/*
 * Waiters queue in a list that each promise node joins on construction and leaves on destruction;
 * firing the signal and destroying it both drain that list from the front.
 */
#include "utils/kj/kj_signal.hpp"

#include <kj/debug.h>

namespace orvex::kj_asio {

KjSignal::Node::Node(kj::PromiseFulfiller<void>& fulfiller, List& list) : fulfiller(fulfiller), list_(list) {
  list_.add(*this);
}

KjSignal::Node::~Node() {
  if (link.isLinked()) list_.remove(*this);
}

KjSignal::KjSignal() : waiters_(std::make_unique<List>()) {}

KjSignal::~KjSignal() {
  if (!waiters_) return;
  try {
    const kj::Exception gone = KJ_EXCEPTION(FAILED, "Awaited value will not be produced.");
    while (!waiters_->empty()) {
      Node& node = waiters_->front();
      // Unlinking first lets the loop advance and leaves the node's destructor nothing to remove.
      waiters_->remove(node);
      node.fulfiller.reject(kj::cp(gone));
    }
  } catch (...) {
  }
}

kj::Promise<void> KjSignal::wait() { return kj::newAdaptedPromise<void, Node>(*waiters_); }

void KjSignal::fire() {
  while (!waiters_->empty()) {
    Node& node = waiters_->front();
    waiters_->remove(node);
    node.fulfiller.fulfill();
  }
}

}  // namespace orvex::kj_asio
