#pragma once
// A pointer that observes an object owned elsewhere: it never deletes, and
// using it while it points at nothing throws instead of dereferencing null.

#include "utils/exceptions/exceptions.hpp"

#include <cstddef>

namespace orvex {

template <class T>
class ObserverPtr {
 public:
  ObserverPtr() noexcept = default;
  ObserverPtr(std::nullptr_t) noexcept {}
  explicit ObserverPtr(T* object) noexcept : object_(object) {}

  T* get() const noexcept { return object_; }
  explicit operator bool() const noexcept { return object_ != nullptr; }
  void reset() noexcept { object_ = nullptr; }

  T& operator*() const { return *checked(); }
  T* operator->() const { return checked(); }

 private:
  T* checked() const {
    if (object_ == nullptr) OX_THROW(OXException("Attempt to use uninitialized ObserverPtr"));
    return object_;
  }

  T* object_ = nullptr;
};

template <class T>
ObserverPtr<T> makeObserver(T* object) noexcept {
  return ObserverPtr<T>(object);
}

}  // namespace orvex
