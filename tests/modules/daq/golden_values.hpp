/*
 * The first lookup parses the entire fixture file and later ones reuse the map, so a malformed
 * line fails a lookup of any name.
 */
#pragma once
// The reference values that tests/data/modules/daq/make_fixtures.py computed
// with numpy: one named list of doubles per line of daq_golden.txt.

#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvex::daq::golden {

inline const std::vector<double>& values(const std::string& name) {
  static const std::map<std::string, std::vector<double>> all = [] {
    std::map<std::string, std::vector<double>> read;
    std::ifstream file(std::string(OX_TEST_DATA_DIR) + "/modules/daq/daq_golden.txt");
    for (std::string text; std::getline(file, text);) {
      std::istringstream fields(text);
      std::string key;
      std::size_t count = 0;
      fields >> key >> count;
      std::vector<double> numbers;
      // Reading words and converting them with std::stod accepts "nan" and "inf", which stream
      // extraction into a double does not reliably do.
      for (std::istream_iterator<std::string> it(fields), end; it != end; ++it)
        numbers.push_back(std::stod(*it));
      // A line "x 3 1.5 2.5" yields two numbers against a count of 3 and throws.
      if (numbers.size() != count) throw std::runtime_error("daq golden case " + key + " is cut short");
      read.emplace(key, std::move(numbers));
    }
    return read;
  }();
  const auto found = all.find(name);
  if (found == all.end()) throw std::runtime_error("no daq golden case " + name);
  return found->second;
}

}  // namespace orvex::daq::golden
