#pragma once
// A value that one thread sets and any number of threads with a kj event
// loop await. Setting it (or its failure) wakes every waiter; a later await
// gets a copy at once. A failure is final: set() after it changes nothing,
// while setException() replaces a value. Waiters still pending when the
// value goes are rejected with "Awaited value will not be produced.".

#include <kj/async.h>
#include <kj/debug.h>

#include <deque>
#include <mutex>
#include <type_traits>
#include <utility>
#include <variant>

namespace orvex::kj_asio {

template <class T = void>
class CrossThreadValue {
  using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
  struct Pending {};

 public:
  CrossThreadValue() = default;
  CrossThreadValue(const CrossThreadValue&) = delete;
  CrossThreadValue& operator=(const CrossThreadValue&) = delete;

  ~CrossThreadValue() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (waiters_.empty()) return;
    const kj::Exception gone = KJ_EXCEPTION(FAILED, "Awaited value will not be produced.");
    while (!waiters_.empty()) {
      auto waiter = kj::mv(waiters_.front());
      waiters_.pop_front();
      waiter->reject(kj::cp(gone));
    }
  }

  // Call on a thread that runs a kj event loop; the promise belongs to it.
  kj::Promise<T> promise() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (auto* value = std::get_if<Stored>(&state_)) {
      if constexpr (std::is_void_v<T>) {
        return kj::READY_NOW;
      } else {
        return Stored(*value);
      }
    }
    if (auto* failure = std::get_if<kj::Exception>(&state_)) return kj::cp(*failure);
    auto paf = kj::newPromiseAndCrossThreadFulfiller<T>();
    waiters_.push_back(kj::mv(paf.fulfiller));
    return kj::mv(paf.promise);
  }

  template <class U = T, class = std::enable_if_t<std::is_void_v<U>>>
  void set() {
    set(std::monostate{});
  }

  template <class V, class = std::enable_if_t<std::is_same_v<std::decay_t<V>, Stored>>>
  void set(V&& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (std::holds_alternative<kj::Exception>(state_)) return;
    state_.template emplace<Stored>(std::forward<V>(value));
    const Stored& stored = std::get<Stored>(state_);
    while (!waiters_.empty()) {
      auto waiter = kj::mv(waiters_.front());
      waiters_.pop_front();
      if constexpr (std::is_void_v<T>) {
        waiter->fulfill();
      } else {
        waiter->fulfill(Stored(stored));
      }
    }
  }

  void setException(kj::Exception failure) {
    std::lock_guard<std::mutex> lock(mutex_);
    state_.template emplace<kj::Exception>(kj::mv(failure));
    const kj::Exception& stored = std::get<kj::Exception>(state_);
    while (!waiters_.empty()) {
      auto waiter = kj::mv(waiters_.front());
      waiters_.pop_front();
      waiter->reject(kj::cp(stored));
    }
  }

 private:
  std::variant<Pending, Stored, kj::Exception> state_;
  std::deque<kj::Own<kj::CrossThreadPromiseFulfiller<T>>> waiters_;
  std::mutex mutex_;
};

}  // namespace orvex::kj_asio
