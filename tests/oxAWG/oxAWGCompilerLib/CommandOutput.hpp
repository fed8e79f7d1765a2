#pragma once
// What a shell command (an independent reader such as readelf, objcopy or
// python3) writes to standard output and standard error.

#include <cstdio>
#include <string>

namespace orvex::awg::tools {

inline std::string run(const std::string& command) {
  std::string output;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[4096];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) output.append(buffer, n);
  pclose(pipe);
  return output;
}

}  // namespace orvex::awg::tools
