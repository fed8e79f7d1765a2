#pragma once

#include <functional>
#include <utility>

namespace orvex {

// Runs a function when the scope ends, however it ends. A failure of the
// function is swallowed: destruction never throws, also not while another
// exception is on its way.
class ScopeGuard {
 public:
  explicit ScopeGuard(std::function<void()> onExit) : onExit_(std::move(onExit)) {}
  ~ScopeGuard() {
    try {
      if (onExit_) {
        onExit_();
      }
    } catch (...) {
    }
  }
  ScopeGuard(const ScopeGuard&) = delete;
  ScopeGuard& operator=(const ScopeGuard&) = delete;

 private:
  std::function<void()> onExit_;
};

}  // namespace orvex
