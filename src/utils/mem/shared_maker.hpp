#pragma once
// Creation under a shared owner. A class that is only ever held by shared
// pointers derives from SharedMaker of itself and is made only through
// makeShared<T>(the arguments of T's constructor): the object is constructed
// straight into its owner, so its weak self-reference (the
// enable_shared_from_this base) is linked before anyone else sees it, and
// then its afterCreation hook runs, the first point at which it may hand out
// shared references to itself. A constructor that throws leaves nothing
// behind; a hook that throws destroys the object again.
//
// The maker names the class it makes, so a class derived from a made class
// (a test's probe of a module) is made whole the same way, never as its base.

#include <memory>
#include <utility>

namespace orvex {

template <class Made, class... Args>
std::shared_ptr<Made> makeShared(Args&&... args);

template <class T>
class SharedMaker {
 protected:
  SharedMaker() = default;
  virtual ~SharedMaker() = default;

  // Runs once, right after the object has its owner; does nothing unless
  // the class overrides it.
  virtual void afterCreation() {}

 private:
  template <class Made, class... Args>
  friend std::shared_ptr<Made> makeShared(Args&&... args);
};

namespace detail {

// The SharedMaker base of a made object, whatever class it was made for.
template <class T>
SharedMaker<T>& sharedMakerOf(SharedMaker<T>& object) noexcept {
  return object;
}

}  // namespace detail

template <class Made, class... Args>
std::shared_ptr<Made> makeShared(Args&&... args) {
  std::shared_ptr<Made> object = std::make_shared<Made>(std::forward<Args>(args)...);
  detail::sharedMakerOf(*object).afterCreation();
  return object;
}

}  // namespace orvex
