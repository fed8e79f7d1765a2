#pragma once
// Completion record of one asynchronous transfer. The completion handler
// writes it on the thread that drives the connection, so it needs no lock.

#include <boost/system/error_code.hpp>

#include <cstdint>

namespace orvex {

class EventHandleTcpIp {
 public:
  void reset() noexcept {
    finished_ = false;
    bytes_ = 0;
    error_.clear();
    timedOut_ = false;
  }
  // The error with its category: the same value means different things in
  // different categories (the end of a stream is 2, as is a missing file).
  void complete(const boost::system::error_code& error, uint64_t bytes) noexcept {
    finished_ = true;
    error_ = error;
    bytes_ = bytes;
  }
  void markTimedOut() noexcept { timedOut_ = true; }

  bool isFinished() const noexcept { return finished_; }
  uint64_t bytes() const noexcept { return bytes_; }
  const boost::system::error_code& error() const noexcept { return error_; }
  bool isTimedOut() const noexcept { return timedOut_; }

 private:
  bool finished_ = true;
  uint64_t bytes_ = 0;
  boost::system::error_code error_;
  bool timedOut_ = false;
};

}  // namespace orvex
