#pragma once
// What the broker's tests share: the thread's event loop, waiting for a
// result there, and the log captured at every severity.

#include "support/captured_log.hpp"
#include "support/thrown.hpp"
#include "utils/kj/hopefully.hpp"
#include "utils/kj/thread_local_execution_context.hpp"

#include <gtest/gtest.h>

#include <exception>
#include <string>

namespace orvex::broker {

class BrokerLoopFixture : public ::testing::Test {
 protected:
  ~BrokerLoopFixture() noexcept override {}

  void turn() { context_->getWaitScope().poll(); }
  bool logged(const std::string& text) const { return log_.contains(text); }

  // The value, or the failure thrown.
  template <class T>
  T settle(kj_asio::Hopefully<T>&& h) {
    return kj::mv(h).takePromise().wait(context_->getWaitScope()).unwrap();
  }
  // The failure's text; empty for a value.
  template <class T>
  std::string failureOf(kj_asio::Hopefully<T>&& h) {
    auto result = kj::mv(h).takePromise().wait(context_->getWaitScope());
    return testing::thrownBy([&] { result.unwrap(); }).what;
  }

  testing::CapturedLog log_;
  kj::Own<kj_asio::ThreadLocalExecutionContext> context_ = kj_asio::getThreadLocalExecutionContext();
};

}  // namespace orvex::broker
