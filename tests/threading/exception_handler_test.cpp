/*
 * Checks the ExceptionCarrier, a bounded first-in, first-out store that takes exceptions from
 * several threads through handle and gives them back through pop or rethrowIfAny. Both remove what
 * they give back; on an empty carrier pop returns null and rethrowIfAny does nothing.
 */
#include "threading/exception_handler.hpp"

#include "support/thrown.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace orvex::threading {
namespace {

std::exception_ptr error(const std::string& text) {
  return std::make_exception_ptr(std::runtime_error(text));
}

std::string message(const std::exception_ptr& e) {
  // Rethrowing a null pointer is undefined, so an empty pop gets a text of its own.
  if (!e) return "nothing carried";
  return testing::thrownBy([&] { std::rethrow_exception(e); }).what;
}

TEST(ExceptionCarrier, KeepsTheOldestUpToCapacityAndHonoursClose) {
  ExceptionCarrier carrier(2);
  EXPECT_NO_THROW(carrier.rethrowIfAny());
  carrier.handle(error("first"));
  carrier.handle(error("second"));
  // The capacity is 2, so this one is dropped and the two older ones stay.
  carrier.handle(error("third"));
  EXPECT_EQ(message(carrier.pop()), "first");
  EXPECT_EQ(message(carrier.pop()), "second");
  EXPECT_EQ(carrier.pop(), nullptr);

  carrier.handle(error("kept"));
  // close() refuses new entries but leaves stored ones to be popped; reset() empties the carrier
  // and lets it accept again.
  carrier.close();
  carrier.handle(error("after close"));
  EXPECT_EQ(message(carrier.pop()), "kept");
  EXPECT_EQ(carrier.pop(), nullptr);

  carrier.reset();
  carrier.handle(error("dropped by reset"));
  carrier.reset();
  EXPECT_EQ(carrier.pop(), nullptr);
  carrier.handle(error("reopened"));
  EXPECT_THAT(testing::thrownBy<std::runtime_error>([&] { carrier.rethrowIfAny(); }),
              testing::Threw<std::runtime_error>("reopened"));
  EXPECT_NO_THROW(carrier.rethrowIfAny());
}

TEST(ExceptionCarrier, ManyFeedersNeverExceedTheCapacity) {
  ExceptionCarrier carrier(100);
  std::vector<std::thread> feeders;
  for (int t = 0; t < 8; ++t) {
    feeders.emplace_back([&carrier] {
      for (int i = 0; i < 50; ++i) carrier.handle(error("x"));
    });
  }
  // The 8 threads offer 50 each, 400 in all; counting after the joins must find exactly 100.
  for (auto& feeder : feeders) feeder.join();
  int popped = 0;
  while (carrier.pop()) ++popped;
  EXPECT_EQ(popped, 100);
}

}  // namespace
}  // namespace orvex::threading
