/*
 * Polls a condition against a steady-clock deadline.
 */
#include "support/wait_for.hpp"

#include <thread>

namespace orvex::testing {

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit,
             std::chrono::milliseconds poll) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    // Checked only after done() was false, so even a zero limit asks once.
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(poll);
  }
  return true;
}

}  // namespace orvex::testing
