#pragma once
// A bounded wait for a condition, as the end-to-end tests wait for what a
// module thread or a server does.

#include <chrono>
#include <functional>

namespace orvex::testing {

// Polls `done` until it holds; false once `limit` passed without. A bounded
// wait, not a measure of speed: the condition is asked once more after the
// limit, so that a slow machine's last poll still counts.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30),
             std::chrono::milliseconds poll = std::chrono::milliseconds(10));

}  // namespace orvex::testing
