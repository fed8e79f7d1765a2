#pragma once
// The network and the timer of one kj event loop; usable on that loop's
// thread only.

#include <kj/async-io.h>
#include <kj/timer.h>

namespace orvex::kj_asio {

class IoProvider {
 public:
  virtual ~IoProvider() = default;
  virtual kj::Network& getNetwork() = 0;
  virtual kj::Timer& getTimer() = 0;
};

}  // namespace orvex::kj_asio
