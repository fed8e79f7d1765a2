#include "simserver/sim_raw_peer.hpp"

#include <unistd.h>

namespace orvex::simserver {

RawPeer::RawPeer(Script script) {
  listenFd_ = listenLoopback(0, port_);
  thread_ = std::thread([this, script = std::move(script)] {
    const int fd = acceptWhileRunning(listenFd_, stop_);
    if (fd < 0) return;
    SimLink link(fd, stop_);
    try {
      script(link);
    } catch (...) {
      // The test sees what the script recorded; the peer just ends.
    }
  });
}

RawPeer::~RawPeer() {
  stop_ = true;
  join();
  ::close(listenFd_);
}

void RawPeer::join() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace orvex::simserver
