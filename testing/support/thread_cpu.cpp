#include "support/thread_cpu.hpp"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>

namespace orvex::testing {

double namedThreadsCpuSeconds(const std::vector<std::string>& names) {
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return 0;
  double seconds = 0;
  while (dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    const std::string base = std::string("/proc/self/task/") + entry->d_name;
    std::ifstream comm(base + "/comm");
    std::string threadName;
    std::getline(comm, threadName);
    if (std::find(names.begin(), names.end(), threadName) == names.end()) continue;
    // Nanoseconds on the CPU, where the kernel keeps them; clock ticks of
    // 10 ms are too coarse for the short spans benchmarks time.
    std::ifstream schedstat(base + "/schedstat");
    unsigned long long runNs = 0;
    if (schedstat >> runNs) {
      seconds += static_cast<double>(runNs) * 1e-9;
      continue;
    }
    std::ifstream stat(base + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The fields after the name, which may hold blanks, in parentheses.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
      if (i == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
      if (i == 15) stime = std::strtoull(field.c_str(), nullptr, 10);
    }
    seconds += static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  closedir(tasks);
  return seconds;
}

double thisThreadCpuSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

}  // namespace orvex::testing
