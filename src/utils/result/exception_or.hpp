#pragma once
// ExceptionOr<T> carries the outcome of an operation to another thread: the
// value, or the exception the operation ended with. The worker fills it in a
// try block (value) or a catch-all clause (captureException); the receiver
// calls unwrap(), which returns the value or rethrows the exception with its
// own dynamic type, so OXException subclasses reach the caller's barrier
// with class, code and throw location intact.
//
//   ExceptionOr<int> result = [&]() -> ExceptionOr<int> {
//     try { return compute(); } catch (...) { return captureException<int>(); }
//   }();
//   promise.set_value(std::move(result));
//   ...
//   int v = future.get().unwrap();

#include <exception>
#include <utility>
#include <variant>

namespace orvex::utils::ts {

namespace detail {
// The exception being handled, or (outside a catch clause) an OXException
// saying so: a null pointer would make unwrap() undefined.
std::exception_ptr currentExceptionOrMarker();
// Rethrows `e`; a null pointer is reported as an OXException instead of the
// undefined behaviour std::rethrow_exception would give.
[[noreturn]] void rethrowHeld(const std::exception_ptr& e);
}  // namespace detail

template <class T>
class ExceptionOr {
 public:
  ExceptionOr(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  ExceptionOr(std::exception_ptr e) : state_(std::in_place_index<1>, std::move(e)) {}

  bool hasValue() const noexcept { return state_.index() == 0; }
  bool hasException() const noexcept { return state_.index() == 1; }

  // Throws std::bad_variant_access in the valueless state (an assignment
  // that failed part-way).
  T& unwrap() & { return checked(*this); }
  const T& unwrap() const& { return checked(*this); }
  T&& unwrap() && { return std::move(checked(*this)); }

 private:
  template <class Self>
  static auto& checked(Self& self) {
    if (self.state_.index() == 1) detail::rethrowHeld(std::get<1>(self.state_));
    return std::get<0>(self.state_);
  }

  std::variant<T, std::exception_ptr> state_;
};

template <>
class ExceptionOr<void> {
 public:
  ExceptionOr() = default;
  ExceptionOr(std::exception_ptr e) : state_(std::in_place_index<1>, std::move(e)) {}

  bool hasValue() const noexcept { return state_.index() == 0; }
  bool hasException() const noexcept { return state_.index() == 1; }

  void unwrap() const {
    if (state_.index() == 1) detail::rethrowHeld(std::get<1>(state_));
    (void)std::get<0>(state_);  // bad_variant_access when valueless
  }

 private:
  std::variant<std::monostate, std::exception_ptr> state_;
};

// To be called inside a catch clause.
template <class T = void>
ExceptionOr<T> captureException() {
  return ExceptionOr<T>(detail::currentExceptionOrMarker());
}

}  // namespace orvex::utils::ts
