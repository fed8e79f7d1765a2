#pragma once
// Like ifOk, for a step that itself waits: f takes the value and returns a
// Hopefully, whose outcome becomes the result. A held failure skips f; an
// exception f throws becomes the failure of the result.

#include "utils/kj/hopefully.hpp"

#include <utility>

namespace orvex::broker {

template <class R, class T, class F>
kj_asio::Hopefully<R> thenAsk(kj_asio::Hopefully<T>&& in, F f) {
  return kj_asio::Hopefully<R>(kj::mv(in).takePromise().then(
      [f = kj::mv(f)](kj_asio::ExceptionOr<T>&& result) mutable -> kj::Promise<kj_asio::ExceptionOr<R>> {
        if (!result.hasValue()) return kj_asio::ExceptionOr<R>(kj_asio::detail::heldException(result));
        try {
          if constexpr (std::is_void_v<T>) {
            result.unwrap();
            return f().takePromise();
          } else {
            return f(std::move(result).unwrap()).takePromise();
          }
        } catch (...) {
          return utils::ts::captureException<R>();
        }
      }));
}

}  // namespace orvex::broker
