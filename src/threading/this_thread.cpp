#include "threading/this_thread.hpp"

#include "utils/exceptions/exceptions.hpp"

#include <pthread.h>
#include <sched.h>

#include <system_error>

namespace orvex::threading {

bool setOsThreadName(const std::string& name) {
  return pthread_setname_np(pthread_self(), name.substr(0, 15).c_str()) == 0;
}

void setPriorityOfCurrentThread(uint32_t level) {
  sched_param param{};
  int policy = 0;
  if (level == 0 || level == 1) {
    policy = SCHED_OTHER;
    param.sched_priority = 0;
  } else if (level == 2) {
    policy = SCHED_FIFO;
    param.sched_priority = 50;
  } else {
    return;
  }
  if (int error = pthread_setschedparam(pthread_self(), policy, &param); error != 0) {
    OX_THROW(OXException(std::system_category().message(error)));
  }
}

}  // namespace orvex::threading
