#pragma once
// Holds one movable object of any type, or nothing, and destroys it with
// itself.

#include <memory>
#include <type_traits>
#include <utility>

namespace orvex {

class AnyMovable {
 public:
  AnyMovable() = default;
  template <class T, class = std::enable_if_t<!std::is_same_v<std::decay_t<T>, AnyMovable>>>
  explicit AnyMovable(T&& value) : held_(std::make_unique<Holder<std::decay_t<T>>>(std::forward<T>(value))) {}

  bool empty() const noexcept { return !held_; }

 private:
  struct Base {
    virtual ~Base() = default;
  };
  template <class T>
  struct Holder : Base {
    explicit Holder(T&& v) : value(std::move(v)) {}
    explicit Holder(const T& v) : value(v) {}
    T value;
  };

  std::unique_ptr<Base> held_;
};

}  // namespace orvex
