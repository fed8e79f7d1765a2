#pragma once
// Completion record of one asynchronous transfer. The completion handler
// writes it on the thread that drives the connection, so it needs no lock.

#include <cstdint>

namespace orvex {

class EventHandleTcpIp {
 public:
  void reset() noexcept {
    finished_ = false;
    bytes_ = 0;
    error_ = 0;
    timedOut_ = false;
  }
  void complete(int32_t error, uint64_t bytes) noexcept {
    finished_ = true;
    error_ = error;
    bytes_ = bytes;
  }
  void markTimedOut() noexcept { timedOut_ = true; }

  bool isFinished() const noexcept { return finished_; }
  uint64_t bytes() const noexcept { return bytes_; }
  int32_t error() const noexcept { return error_; }
  bool isTimedOut() const noexcept { return timedOut_; }

 private:
  bool finished_ = true;
  uint64_t bytes_ = 0;
  int32_t error_ = 0;
  bool timedOut_ = false;
};

}  // namespace orvex
