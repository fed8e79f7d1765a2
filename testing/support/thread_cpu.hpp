#pragma once
// The CPU time that named threads of this process, or the calling thread,
// have used: for benchmarks that charge a module's threads alone, and for
// tests that tell a linear cost from a quadratic one by a bound that no load
// on the machine reaches (waiting for the processor costs no CPU time).

#include <string>
#include <vector>

namespace orvex::testing {

// CPU time (user and system), in seconds, of the threads of this process
// whose names are listed (as the kernel keeps them: at most 15 characters).
double namedThreadsCpuSeconds(const std::vector<std::string>& names);

// The calling thread's CPU time so far, in seconds.
double thisThreadCpuSeconds();

}  // namespace orvex::testing
