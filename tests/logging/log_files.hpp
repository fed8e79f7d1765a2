#pragma once
// Helpers of the logging tests: reading what the sinks wrote.

#include "support/file_contents.hpp"

#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace orvex::logging::test {

inline std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The log files of a prefix in a folder, sorted by name (that is by counter).
inline std::vector<boost::filesystem::path> logFiles(const boost::filesystem::path& folder,
                                                     const std::string& prefix) {
  std::vector<boost::filesystem::path> files;
  for (boost::filesystem::directory_iterator it(folder), end; it != end; ++it) {
    const std::string name = it->path().filename().string();
    if (name.rfind(prefix + "_", 0) == 0 && it->path().extension() == ".log") files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Every line of every log file of the prefix, in order.
inline std::vector<std::string> logLines(const boost::filesystem::path& folder, const std::string& prefix) {
  std::vector<std::string> lines;
  for (const auto& file : logFiles(folder, prefix)) {
    for (auto& line : splitLines(orvex::testing::fileText(file))) lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace orvex::logging::test
