#pragma once
// Holds off the cancellation of the calling thread (pthread_cancel) for a
// scope and puts back the state the thread had. A call of the interface is
// no cancellation point of its caller's: cancelled inside one, a thread
// unwound through the library's waits (a noexcept destructor or a handle's
// queue), which ended the process. A cancel that comes meanwhile stays
// pending and acts at the caller's next cancellation point after the call.

#include <pthread.h>

namespace orvex::process {

class CancelHold {
 public:
  CancelHold() noexcept { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &before_); }
  ~CancelHold() {
    int ignored = 0;
    pthread_setcancelstate(before_, &ignored);
  }
  CancelHold(const CancelHold&) = delete;
  CancelHold& operator=(const CancelHold&) = delete;

 private:
  int before_ = PTHREAD_CANCEL_ENABLE;
};

}  // namespace orvex::process
