/*
 * Failures reach the log by two paths: a failed result goes to the continuation attached before
 * the task joins the set, a broken promise to the set's error handler.
 */
#include "utils/kj/logging_task_set.hpp"

#include "logging/logging.hpp"
#include "utils/barrier/exception_barrier.hpp"
#include "utils/kj/kj_exceptions.hpp"

namespace orvex::kj_asio {

using logging::Severity;

// Never destroyed: the library's threads may still read it as the process exits.
const std::string& kUnknownTaskDescription = *new const std::string("an unknown task");

void LoggingTaskSet::LoggingErrorHandler::taskFailed(kj::Exception&& exception) {
  OX_LOG(Severity::debug) << "Dropped a task whose promise broke: " << kjDescription(exception);
}

LoggingTaskSet::LoggingTaskSet() : tasks_(handler_) {}

void LoggingTaskSet::fireAndForget(Hopefully<void> task, const std::string& description) {
  // The description is captured by value, since the task may finish after the caller's string is
  // gone.
  tasks_->add(kj::mv(task).catch_([description](const OXException& failure) {
    OX_LOG(Severity::trace) << "An exception occurred when executing " << description << ": "
                            << describeCurrentException(failure);
  }));
}

}  // namespace orvex::kj_asio
