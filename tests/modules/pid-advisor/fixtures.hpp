/*
 * Helpers for the tests: load parses a whole JSON file into an array, and the other functions turn
 * parts of a case into vectors, a device record or advisor settings. They keep no state between
 * calls. A file that cannot be opened, a JSON value of the wrong kind or an unknown setting name
 * throws, so a broken fixture cannot pass for a default.
 */
#pragma once
// Reads the loop models and fit values that
// tests/data/modules/pid-advisor/make_fixtures.py computed with numpy and
// scipy, and turns a case's settings into the library's records.

#include "modules/pid-advisor/pid_advisor_settings.hpp"
#include "modules/pid-advisor/pid_device_record.hpp"

#include <boost/json.hpp>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvex::pidadvisor::fixtures {

inline boost::json::array load(const std::string& name) {
  const std::string path = std::string(OX_TEST_DATA_DIR) + "/modules/pid-advisor/" + name;
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot open " + path);
  std::stringstream text;
  text << in.rdbuf();
  // Returned by value, because the parsed document is a temporary that ends with this statement.
  return boost::json::parse(text.str()).as_array();
}

inline std::vector<double> numbers(const boost::json::value& v) {
  std::vector<double> out;
  // to_number also takes JSON integers, so 3 and 3.0 both give 3.0; a string throws.
  for (const boost::json::value& e : v.as_array()) out.push_back(e.to_number<double>());
  return out;
}

inline PidDeviceRecord record(const boost::json::value& family) {
  PidDeviceRecord r;
  r.setDeviceType(std::string(family.as_string()));
  return r;
}

inline PidAdvisorSettings settings(const boost::json::object& given) {
  PidAdvisorSettings s;
  for (const auto& [key, value] : given) {
    // Booleans are mapped by hand because to_number throws on them: true becomes 1.0, which
    // sameInputOutputChannel turns back with v != 0.0.
    const double v = value.is_bool() ? (value.as_bool() ? 1.0 : 0.0) : value.to_number<double>();
    const auto i = static_cast<int64_t>(v);
    if (key == "dutSource")
      s.dutSource = i;
    else if (key == "deviceInput")
      s.deviceInput = i;
    else if (key == "deviceOutput")
      s.deviceOutput = i;
    else if (key == "demodHarmonic")
      s.demodHarmonic = i;
    else if (key == "demodOrder")
      s.demodOrder = i;
    else if (key == "pidMode")
      s.pidMode = i;
    else if (key == "sameInputOutputChannel")
      s.sameInputOutputChannel = v != 0.0;
    else if (key == "pidP")
      s.pidP = v;
    else if (key == "pidI")
      s.pidI = v;
    else if (key == "pidD")
      s.pidD = v;
    else if (key == "pidDLimitTimeConstant")
      s.pidDLimitTimeConstant = v;
    else if (key == "pidTargetBw")
      s.pidTargetBw = v;
    else if (key == "dutBw")
      s.dutBw = v;
    else if (key == "dutGain")
      s.dutGain = v;
    else if (key == "dutFcenter")
      s.dutFcenter = v;
    else if (key == "dutQ")
      s.dutQ = v;
    else if (key == "dutDelay")
      s.dutDelay = v;
    else
      throw std::runtime_error("unknown setting " + std::string(key));
  }
  // Settings the case leaves out keep the defaults of PidAdvisorSettings.
  return s;
}

}  // namespace orvex::pidadvisor::fixtures
