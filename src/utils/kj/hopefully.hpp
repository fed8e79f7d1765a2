#pragma once
// Hopefully<T>: the result of every asynchronous operation. One kj promise of
// an ExceptionOr<T>: the operation's own failure travels inside the value, a
// kj exception on the promise means the machinery failed (a time-out raced
// against it, a lost loop). Destroying a pending one cancels the work; the
// release goes through a DestructorCatcher, so it never throws.
//
// Belongs to the event loop on which its promise was made.

#include "utils/exceptions/exceptions.hpp"
#include "utils/kj/destructor_catcher.hpp"
#include "utils/kj/kj_exceptions.hpp"
#include "utils/result/exception_or.hpp"

#include <kj/async.h>

#include <exception>
#include <type_traits>
#include <utility>

namespace orvex::kj_asio {

using utils::ts::ExceptionOr;

namespace detail {

// The exception held by `result` (which must hold one), the same object.
template <class T>
std::exception_ptr heldException(const ExceptionOr<T>& result) {
  try {
    result.unwrap();
  } catch (...) {
    return std::current_exception();
  }
  return {};
}

// Calls f with the value of `in` (nothing for void) and wraps what it
// returns; an exception thrown by f is captured.
template <class R, class T, class F>
ExceptionOr<R> applyIfOk(ExceptionOr<T>&& in, F& f) {
  if (in.hasException()) return ExceptionOr<R>(heldException(in));
  try {
    if constexpr (std::is_void_v<T>) {
      in.unwrap();  // bad_variant_access on a valueless result
      if constexpr (std::is_void_v<R>) {
        f();
        return ExceptionOr<R>();
      } else {
        return ExceptionOr<R>(f());
      }
    } else {
      if constexpr (std::is_void_v<R>) {
        f(std::move(in).unwrap());
        return ExceptionOr<R>();
      } else {
        return ExceptionOr<R>(f(std::move(in).unwrap()));
      }
    }
  } catch (...) {
    return utils::ts::captureException<R>();
  }
}

template <class T, class F>
struct IfOkResult {
  using type = std::invoke_result_t<F, T&&>;
};
template <class F>
struct IfOkResult<void, F> {
  using type = std::invoke_result_t<F>;
};

}  // namespace detail

template <class T>
class Hopefully {
 public:
  using Result = ExceptionOr<T>;

  Hopefully(kj::Promise<Result>&& promise) : promise_(kj::mv(promise)) {}
  // Ready at once: a constant or a failure known before any work started.
  Hopefully(Result ready) : promise_(kj::Promise<Result>(kj::mv(ready))) {}
  // Chains in the inner result.
  Hopefully(kj::Promise<Hopefully>&& outer)
      : promise_(outer.then([](Hopefully&& inner) { return kj::mv(inner).takePromise(); })) {}

  Hopefully(Hopefully&&) = default;
  Hopefully& operator=(Hopefully&&) = default;

  // f runs on the value; a held failure skips it and is passed on unchanged,
  // a kj exception on the promise passes through as such.
  template <class F>
  auto ifOk(F&& f) && -> Hopefully<typename detail::IfOkResult<T, std::decay_t<F>>::type> {
    using R = typename detail::IfOkResult<T, std::decay_t<F>>::type;
    return Hopefully<R>(std::move(*this).takePromise().then(
        [f = std::forward<F>(f)](Result&& in) mutable { return detail::applyIfOk<R>(kj::mv(in), f); }));
  }

  Hopefully<void> ignoreResult() && {
    return Hopefully<void>(std::move(*this).takePromise().then([](Result&& in) -> ExceptionOr<void> {
      if (in.hasException()) return ExceptionOr<void>(detail::heldException(in));
      return ExceptionOr<void>();
    }));
  }

  // A plain promise that completes normally once the handler has seen the
  // failure (as an OXException, see toOXException); a kj exception on the
  // promise is passed on and does not reach the handler.
  template <class Handler>
  kj::Promise<void> catch_(Handler&& handler) && {
    static_assert(std::is_void_v<T>, "catch_ is for results without a value");
    return std::move(*this).takePromise().then(
        [handler = std::forward<Handler>(handler)](Result&& in) mutable {
          if (in.hasValue()) return;
          const OXException failure = toOXException(detail::heldException(in));
          handler(failure);
        });
  }

  // Moves the promise out, to be raced, joined or waited on with kj's own
  // operations; this Hopefully then releases nothing.
  kj::Promise<Result> takePromise() && { return kj::mv(*promise_); }
  kj::Promise<Result>& promise() { return *promise_; }

 private:
  DestructorCatcher<kj::Promise<Result>> promise_;
};

}  // namespace orvex::kj_asio
