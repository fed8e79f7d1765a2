#pragma once
// A keyed set of ready items with waiting consumers, on one event loop. A
// put hands the item to the oldest waiting consumer, or files it under its
// key (an item already filed under the key stays). A pop takes the first
// item whose key follows the key handed out last, wrapping round to the
// first, so that consumers visit the keys in turn; with nothing filed it
// waits. A waiter whose promise is dropped leaves the queue.

#include <kj/async.h>
#include <kj/list.h>

#include <map>
#include <utility>

namespace orvex::kj_asio {

template <class K, class V>
class ProducerConsumerMap {
 public:
  ProducerConsumerMap() = default;
  ProducerConsumerMap(const ProducerConsumerMap&) = delete;
  ProducerConsumerMap& operator=(const ProducerConsumerMap&) = delete;
  ~ProducerConsumerMap() {
    // Waiters refer into the list; unlink them so that their promises,
    // should any outlive the map, do not reach back into it.
    while (!waiters_.empty()) waiters_.remove(waiters_.front());
  }

  void put(const K& key, V item) {
    if (!waiters_.empty()) {
      Waiter& oldest = waiters_.front();
      waiters_.remove(oldest);
      oldest.fulfiller.fulfill(kj::mv(item));
      return;
    }
    items_.try_emplace(key, kj::mv(item));
  }

  kj::Promise<V> pop() {
    if (items_.empty()) return kj::newAdaptedPromise<V, Waiter>(waiters_);
    auto it = items_.upper_bound(lastKey_);
    if (it == items_.end()) it = items_.begin();
    lastKey_ = it->first;
    V item = kj::mv(it->second);
    items_.erase(it);
    return kj::mv(item);
  }

  // Pops until an item satisfies the predicate; the others are dropped.
  template <class Predicate>
  kj::Promise<V> popUntil(Predicate predicate) {
    return pop().then([this, predicate](V item) mutable -> kj::Promise<V> {
      if (predicate(item)) return kj::mv(item);
      return popUntil(kj::mv(predicate));
    });
  }

  bool empty() const noexcept { return items_.empty(); }
  std::size_t size() const noexcept { return items_.size(); }

 private:
  class Waiter {
   public:
    kj::ListLink<Waiter> link;
    kj::PromiseFulfiller<V>& fulfiller;

    Waiter(kj::PromiseFulfiller<V>& fulfiller, kj::List<Waiter, &Waiter::link>& list)
        : fulfiller(fulfiller), list_(list) {
      list_.add(*this);
    }
    ~Waiter() {
      if (link.isLinked()) list_.remove(*this);
    }
    Waiter(const Waiter&) = delete;
    Waiter& operator=(const Waiter&) = delete;

   private:
    kj::List<Waiter, &Waiter::link>& list_;
  };

  std::map<K, V> items_;
  K lastKey_{};
  kj::List<Waiter, &Waiter::link> waiters_;
};

}  // namespace orvex::kj_asio
