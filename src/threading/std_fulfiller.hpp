#pragma once
// The producing side of a one-time hand-over to a thread that blocks on a
// std::future: the value or the failure arrives as an ExceptionOr, so the
// waiting thread rethrows the failure with its own type.

#include "utils/result/exception_or.hpp"

#include <exception>
#include <future>
#include <memory>

namespace orvex::utils {

template <class T>
class FulfillerImpl {
 public:
  virtual ~FulfillerImpl() = default;
  virtual void fulfill(T&& value) = 0;
  virtual void reject(std::exception_ptr e) = 0;
};

}  // namespace orvex::utils

namespace orvex::threading {

template <class T>
class StdFulfiller : public utils::FulfillerImpl<T> {
 public:
  using Result = std::unique_ptr<utils::ts::ExceptionOr<T>>;

  std::future<Result> future() { return promise_.get_future(); }

  // A second use of either throws std::future_error.
  void fulfill(T&& value) override {
    promise_.set_value(std::make_unique<utils::ts::ExceptionOr<T>>(std::move(value)));
  }
  void reject(std::exception_ptr e) override {
    promise_.set_value(std::make_unique<utils::ts::ExceptionOr<T>>(std::move(e)));
  }

 private:
  std::promise<Result> promise_;
};

}  // namespace orvex::threading
