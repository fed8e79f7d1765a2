#pragma once
// Keeps objects that belong to an event loop (a received Cap'n Proto
// response, say) alive while other threads read them, and destroys each on
// the loop's own thread once its last user has let go. The release of a
// CrossThreadUniquePtr may happen on any thread; the object goes on the next
// turn of the collector's loop. Objects still in custody when the collector
// goes are destroyed with it: no user may read through a pointer after that.

#include "utils/kj/destructor_catcher.hpp"

#include <kj/async.h>

#include <memory>
#include <utility>

namespace orvex::kj_asio {

template <class T>
class CrossThreadUniquePtr {
 public:
  CrossThreadUniquePtr(T* object, kj::Own<kj::CrossThreadPromiseFulfiller<void>> release)
      : object_(object), release_(kj::mv(release)) {}
  CrossThreadUniquePtr(CrossThreadUniquePtr&& other) noexcept
      : object_(std::exchange(other.object_, nullptr)), release_(kj::mv(*other.release_)) {}
  CrossThreadUniquePtr& operator=(CrossThreadUniquePtr&&) = delete;

  T* get() const { return object_; }
  T& operator*() const { return *object_; }
  T* operator->() const { return object_; }

 private:
  T* object_;
  // Released unfulfilled: that rejects the custody promise on the loop.
  DestructorCatcher<kj::Own<kj::CrossThreadPromiseFulfiller<void>>> release_;
};

class GarbageCollector {
 public:
  class ErrorHandler : public kj::TaskSet::ErrorHandler {
   public:
    void taskFailed(kj::Exception&& exception) override;
    virtual ~ErrorHandler() = default;
  };

  GarbageCollector();

  // On the collector's loop thread.
  template <class T>
  CrossThreadUniquePtr<T> takeIntoCustody(std::unique_ptr<T> object) {
    return doTakeIntoCustody<std::unique_ptr<T>, T>(std::move(object));
  }

 private:
  template <class Ptr, class T>
  CrossThreadUniquePtr<T> doTakeIntoCustody(Ptr object) {
    T* raw = object.get();
    auto paf = kj::newPromiseAndCrossThreadFulfiller<void>();
    tasks_->add(paf.promise.catch_([](kj::Exception&&) {}).attach(std::move(object)));
    return CrossThreadUniquePtr<T>(raw, kj::mv(paf.fulfiller));
  }

  ErrorHandler handler_;
  DestructorCatcher<kj::TaskSet> tasks_;
};

}  // namespace orvex::kj_asio
