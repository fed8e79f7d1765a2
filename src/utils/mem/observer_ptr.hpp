#pragma once
// A pointer that does not own what it points to: the hand-over of a caller's
// object to a thread that works on it while the caller waits. Using an
// empty one throws instead of dereferencing null.

#include "utils/exceptions/exceptions.hpp"

namespace orvex {

template <class T>
class ObserverPtr {
 public:
  ObserverPtr() noexcept = default;
  explicit ObserverPtr(T* target) noexcept : target_(target) {}

  T* get() const noexcept { return target_; }
  explicit operator bool() const noexcept { return target_ != nullptr; }

  T* operator->() const { return &checked(); }
  T& operator*() const { return checked(); }

 private:
  T& checked() const {
    if (!target_) OX_THROW(OXException("Attempt to use uninitialized ObserverPtr"));
    return *target_;
  }

  T* target_ = nullptr;
};

}  // namespace orvex
