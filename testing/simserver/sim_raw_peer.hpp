#pragma once
// A loopback peer that accepts one connection and runs a byte-level script
// on it, for tests that need exact control of what travels (the server side
// of a hello seen from the client, a peer that closes mid-frame, ...). The
// script runs on the peer's thread; the destructor stops and joins it.

#include "simserver/sim_link.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

namespace orvex::simserver {

class RawPeer {
 public:
  using Script = std::function<void(SimLink&)>;
  explicit RawPeer(Script script);
  ~RawPeer();
  RawPeer(const RawPeer&) = delete;
  RawPeer& operator=(const RawPeer&) = delete;

  uint16_t port() const noexcept { return port_; }
  // Waits until the script has returned.
  void join();

 private:
  std::atomic<bool> stop_{false};
  int listenFd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
};

}  // namespace orvex::simserver
