#pragma once
// The CPU time that named threads of this process have used, for benchmarks
// that charge a module's threads alone.

#include <string>
#include <vector>

namespace orvex::testing {

// CPU time (user and system), in seconds, of the threads of this process
// whose names are listed (as the kernel keeps them: at most 15 characters).
double namedThreadsCpuSeconds(const std::vector<std::string>& names);

}  // namespace orvex::testing
