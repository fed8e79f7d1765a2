#pragma once
// Where the failures of loop threads go. A loop thread never lets an
// exception unwind into its start routine; it hands it to an
// ExceptionHandler, normally an ExceptionCarrier from which the interface
// thread later takes it and rethrows or reports it.

#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>

namespace orvex::threading {

class ExceptionHandler {
 public:
  virtual ~ExceptionHandler() = default;
  // Receives the exception of a failed loop thread; called on that thread.
  virtual void handle(std::exception_ptr e) = 0;
};

// A bounded, thread-safe queue of captured exceptions, oldest first. Any
// number of loop threads may feed it while another thread pops.
class ExceptionCarrier : public ExceptionHandler {
 public:
  explicit ExceptionCarrier(uint64_t capacity);

  // Keeps `e` while the carrier is open and holds fewer than its capacity;
  // drops it without a trace otherwise.
  void handle(std::exception_ptr e) override;
  // From now on handle() drops everything.
  void close();
  // Reopens the carrier and drops everything queued.
  void reset();
  // The oldest exception, removed; null when none is queued.
  std::exception_ptr pop();
  // Rethrows the oldest exception, if any, on the calling thread.
  void rethrowIfAny();

 private:
  const uint64_t capacity_;
  std::deque<std::exception_ptr> queue_;
  std::mutex mutex_;
  bool closed_ = false;
};

}  // namespace orvex::threading
