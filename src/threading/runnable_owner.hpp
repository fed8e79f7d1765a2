#pragma once
// The last holder of a RunnableOwner stops and joins its Runnable before
// letting it go, so a Runnable whose members must not outlive its loop
// thread is never torn down under a running loop.

#include <memory>
#include <utility>

namespace orvex::threading {

template <class R>
class RunnableOwner {
 public:
  explicit RunnableOwner(std::shared_ptr<R> runnable) : runnable_(std::move(runnable)) {}
  RunnableOwner(const RunnableOwner&) = delete;
  RunnableOwner& operator=(const RunnableOwner&) = delete;

  ~RunnableOwner() {
    if (!runnable_) return;
    try {
      runnable_->join();
    } catch (...) {
    }
    runnable_.reset();
  }

  R& operator*() const { return *runnable_; }
  R* operator->() const { return runnable_.get(); }
  const std::shared_ptr<R>& get() const { return runnable_; }

 private:
  std::shared_ptr<R> runnable_;
};

}  // namespace orvex::threading
