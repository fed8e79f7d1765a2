/*
 * Loads reference loops from loops.json and hands them to the tests either as a PllLoopModel or as
 * a PllWorkingCopy built from the same settings. Each call of loops() reads and parses the file
 * again and returns the cases by value, so a test can change its copy freely.
 */
#pragma once
// The loops that tests/data/modules/pll-advisor/make_fixtures.py evaluated
// with numpy: settings in loop units, closed-loop values, the -3 dB
// bandwidth and the phase margin with its frequency.

#include "modules/pll-advisor/pll_loop_model.hpp"
#include "support/file_contents.hpp"

#include <boost/json.hpp>

#include <string>
#include <vector>

namespace orvex::plladvisor::fixtures {

struct LoopCase {
  std::string name;
  uint64_t order = 0;
  int64_t rateExponent = 0;
  double p = 0, i = 0, d = 0, demodBandwidth = 0;
  // closedReal[k] and closedImag[k] belong to frequencies[k]. The Bode lists are empty in cases
  // that carry none, so test for that before indexing.
  std::vector<double> frequencies, closedReal, closedImag, bodeReal, bodeImag;
  double bandwidth = 0, marginFrequency = 0, phaseMargin = 0;

  PllLoopModel model() const { return buildPllLoopModel(order, rateExponent, p, i, d, demodBandwidth); }
  // Sets the loop's inputs only; the target bandwidth, the minimum stable margin and the results
  // keep the defaults of PllWorkingCopy.
  PllWorkingCopy workingCopy() const {
    PllWorkingCopy copy;
    copy.filterOrder = static_cast<long long>(order);
    copy.rateExponent = rateExponent;
    copy.kp = p;
    copy.ki = i;
    copy.kd = d;
    copy.demodBandwidth = demodBandwidth;
    return copy;
  }
};

inline std::vector<double> numbers(const boost::json::object& o, const char* key) {
  std::vector<double> out;
  if (const auto* v = o.if_contains(key)) {
    // to_number also takes JSON integers, so a value written as 1 and not 1.0 still loads.
    for (const auto& e : v->as_array()) out.push_back(e.to_number<double>());
  }
  return out;
}

inline std::vector<LoopCase> loops() {
  // Has to be a named variable: the loop below iterates over references into it.
  const auto root = boost::json::parse(
      testing::fileText(std::string(OX_TEST_DATA_DIR) + "/modules/pll-advisor/loops.json"));
  std::vector<LoopCase> cases;
  for (const auto& v : root.at("cases").as_array()) {
    const auto& o = v.as_object();
    LoopCase c;
    c.name = std::string(o.at("name").as_string());
    // Unlike the lists, the scalar fields are required: at() throws when one is missing.
    c.order = o.at("order").to_number<uint64_t>();
    c.rateExponent = o.at("rateExponent").to_number<int64_t>();
    c.p = o.at("p").to_number<double>();
    c.i = o.at("i").to_number<double>();
    c.d = o.at("d").to_number<double>();
    c.demodBandwidth = o.at("demodBandwidth").to_number<double>();
    c.frequencies = numbers(o, "frequencies");
    c.closedReal = numbers(o, "closedReal");
    c.closedImag = numbers(o, "closedImag");
    c.bodeReal = numbers(o, "bodeReal");
    c.bodeImag = numbers(o, "bodeImag");
    c.bandwidth = o.at("bandwidth").to_number<double>();
    c.marginFrequency = o.at("marginFrequency").to_number<double>();
    c.phaseMargin = o.at("phaseMargin").to_number<double>();
    cases.push_back(std::move(c));
  }
  return cases;
}

}  // namespace orvex::plladvisor::fixtures
