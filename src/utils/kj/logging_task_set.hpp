#pragma once
// Fire-and-forget work on one event loop. A task whose result holds a
// failure is logged at trace with its description and forgotten; a task
// whose promise breaks is logged at debug and dropped, so that nothing
// leaves the loop's turn. Destroying the set cancels the tasks still
// pending, without a log line.

#include "utils/kj/destructor_catcher.hpp"
#include "utils/kj/hopefully.hpp"

#include <kj/async.h>

#include <string>

namespace orvex::kj_asio {

// For callers without a better description.
extern const std::string& kUnknownTaskDescription;

class LoggingTaskSet {
 public:
  class LoggingErrorHandler : public kj::TaskSet::ErrorHandler {
   public:
    void taskFailed(kj::Exception&& exception) override;
    virtual ~LoggingErrorHandler() = default;
  };

  LoggingTaskSet();

  void fireAndForget(Hopefully<void> task, const std::string& description);

 private:
  LoggingErrorHandler handler_;
  DestructorCatcher<kj::TaskSet> tasks_;
};

}  // namespace orvex::kj_asio
