#pragma once
// Runs a function in a forked child process, for tests of process-wide state
// (logging, environment) that must not leak into the rest of the test program.

#include <functional>
#include <string>

namespace orvex::testing {

struct ChildResult {
  int exitCode = -1;   // exit status, or -1 when the child was killed
  std::string output;  // what the child wrote to stdout and stderr
};

// The child's exit status is the function's return value; an exception in the
// child gives status 99.
ChildResult runInChild(const std::function<int()>& body);

// Runs one (usually disabled) test of this very test program in a fresh
// process whose working directory is `folder`: for state that a process
// builds once, which a forked child would inherit already built.
ChildResult runOwnTestIn(const std::string& folder, const std::string& testName);

}  // namespace orvex::testing
