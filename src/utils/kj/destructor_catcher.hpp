#pragma once
// Releases an object whose teardown may throw (kj handles and task sets have
// noexcept(false) destructors) without letting the exception out of the
// destructor of its holder: a standard exception becomes one debug record,
// anything else is swallowed.

#include <exception>
#include <utility>

namespace orvex::kj_asio {

namespace detail {
// Writes the debug record for an exception caught while releasing; never throws.
void logCaughtInDestructor(const std::exception& e) noexcept;
}  // namespace detail

template <class T>
class DestructorCatcher {
 public:
  template <class... Args>
  explicit DestructorCatcher(Args&&... args) : value_(std::forward<Args>(args)...) {}
  DestructorCatcher(DestructorCatcher&& other) : value_(std::move(other.value_)) {}
  DestructorCatcher& operator=(DestructorCatcher&& other) {
    value_ = std::move(other.value_);
    return *this;
  }
  DestructorCatcher(const DestructorCatcher&) = delete;
  DestructorCatcher& operator=(const DestructorCatcher&) = delete;

  ~DestructorCatcher() {
    // The held object's own destructor does the release (a kj::Own clears
    // its pointer before it disposes); the union keeps the compiler from
    // running it a second time, outside the try block.
    try {
      value_.~T();
    } catch (const std::exception& e) {
      detail::logCaughtInDestructor(e);
    } catch (...) {
    }
  }

  T& get() { return value_; }
  const T& get() const { return value_; }
  T* operator->() { return &value_; }
  const T* operator->() const { return &value_; }
  T& operator*() { return value_; }
  const T& operator*() const { return value_; }

 private:
  union {
    T value_;
  };
};

}  // namespace orvex::kj_asio
