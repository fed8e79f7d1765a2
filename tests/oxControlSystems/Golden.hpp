#pragma once
// Reads the golden values that tests/data/oxControlSystems/make_golden.py
// computed with numpy and scipy.

#include "support/file_contents.hpp"

#include <boost/json.hpp>

#include <complex>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvex::control::golden {

inline boost::json::array load(const std::string& name) {
  const std::string path = std::string(OX_TEST_DATA_DIR) + "/oxControlSystems/" + name;
  return boost::json::parse(testing::fileText(path)).as_array();
}

// A number, or one of the texts "inf", "-inf" and "nan" that stand for the
// values JSON cannot hold.
inline double number(const boost::json::value& v) {
  if (v.is_string()) {
    const std::string text(v.as_string());
    if (text == "inf") return std::numeric_limits<double>::infinity();
    if (text == "-inf") return -std::numeric_limits<double>::infinity();
    return std::numeric_limits<double>::quiet_NaN();
  }
  return v.to_number<double>();
}

inline std::vector<double> numbers(const boost::json::value& v) {
  std::vector<double> out;
  for (const boost::json::value& e : v.as_array()) out.push_back(number(e));
  return out;
}

inline std::vector<std::complex<double>> complexes(const boost::json::value& v) {
  std::vector<std::complex<double>> out;
  for (const boost::json::value& e : v.as_array())
    out.emplace_back(number(e.as_array()[0]), number(e.as_array()[1]));
  return out;
}

}  // namespace orvex::control::golden
