// Calibration data in their two forms, beside baselines measured in the same
// run (the ratios are the counters):
//   CalibJson      writing and reading the text of full NP internal data
//                  (36 traces of 201 points) and of a 1500-point user
//                  compensation, each against a property-tree JSON round
//                  trip of the same numbers without the calibration layer
//                  (build, write_json, read_json).
//   CalibDeviceForm packing the same records against memcpy of as many bytes.
// The seconds counters show the local work of one transfer, which should
// stay well under a second.

#include "modules/impedance/calibration_device_form.hpp"
#include "modules/impedance/calibration_json.hpp"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <sstream>
#include <vector>

namespace {

using namespace orvex::impedance;
using Clock = std::chrono::steady_clock;
using boost::property_tree::ptree;

CalibData record(size_t traces, size_t points) {
  CalibData d;
  d.mode = traces > 3 ? calibModeInternal : calibModeShortOpenLoad;
  d.device = "dev3001";
  writeDefaultFreqLimits(d);
  d.resizeTraces(traces);
  for (size_t i = 0; i < traces; ++i) {
    CalibTrace& t = d.traces[i];
    t.voltageRanges = {3.0f};
    t.currentRanges = {1e-3f};
    for (size_t k = 0; k < points; ++k) {
      const double f = 80.0 * std::pow(1e7 / 80.0, static_cast<double>(k) / static_cast<double>(points - 1));
      t.frequency.push_back(f);
      for (auto data : {&CalibTrace::shortData, &CalibTrace::open, &CalibTrace::load, &CalibTrace::commonMode,
                        &CalibTrace::short2Pt, &CalibTrace::load2Pt}) {
        (t.*data).emplace_back(1.0 / (1.0 + static_cast<double>(i + k)), -1.0 / (2.0 * M_PI * f * 3e-13));
      }
    }
  }
  return d;
}

// The same numbers as a plain property tree: one array of numbers per
// data array, written and read back.
double ptreeRoundTrip(const CalibData& d) {
  const auto t0 = Clock::now();
  ptree root;
  ptree traces;
  for (const CalibTrace& t : d.traces) {
    ptree trace;
    ptree frequency;
    for (double f : t.frequency) frequency.push_back({"", ptree(std::to_string(f))});
    trace.add_child("FREQUENCY", frequency);
    for (auto data : {&CalibTrace::shortData, &CalibTrace::open, &CalibTrace::load, &CalibTrace::commonMode,
                      &CalibTrace::short2Pt, &CalibTrace::load2Pt}) {
      ptree values;
      for (const Complex& v : t.*data) {
        ptree pair;
        pair.push_back({"", ptree(std::to_string(v.real()))});
        pair.push_back({"", ptree(std::to_string(v.imag()))});
        values.push_back({"", pair});
      }
      trace.add_child("DATA", values);
    }
    traces.push_back({"", trace});
  }
  root.add_child("TRACES", traces);
  std::ostringstream out;
  boost::property_tree::write_json(out, root, false);
  std::istringstream in(out.str());
  ptree back;
  boost::property_tree::read_json(in, back);
  benchmark::DoNotOptimize(back);
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

void CalibJson(benchmark::State& state) {
  const CalibData d = state.range(0) == 0 ? record(36, 201) : record(3, 1500);
  double writeSeconds = 0;
  double parseSeconds = 0;
  double baselineSeconds = 0;
  for (auto _ : state) {
    std::string text;
    const auto t0 = Clock::now();
    writeCalibTraceJSON(d, text);
    const auto t1 = Clock::now();
    CalibData back;
    parseCalibTraceJSON(back, text, d.device);
    const auto t2 = Clock::now();
    benchmark::DoNotOptimize(back);
    writeSeconds += std::chrono::duration<double>(t1 - t0).count();
    parseSeconds += std::chrono::duration<double>(t2 - t1).count();
    baselineSeconds += ptreeRoundTrip(d);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["write_ratio"] = writeSeconds / baselineSeconds;
  state.counters["parse_ratio"] = parseSeconds / baselineSeconds;
  state.counters["write_s"] = writeSeconds / n;
  state.counters["parse_s"] = parseSeconds / n;
  state.SetLabel(state.range(0) == 0 ? "NP internal 36x201" : "user 3x1500");
}
BENCHMARK(CalibJson)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void CalibDeviceForm(benchmark::State& state) {
  const CalibData d = state.range(0) == 0 ? record(36, 201) : record(3, 1500);
  std::vector<uint8_t> probe;
  writeCalibTraceBinary(d, probe);
  const std::vector<uint8_t> source(probe.size(), 0x5A);
  double packSeconds = 0;
  double copySeconds = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    std::vector<uint8_t> form;
    writeCalibTraceBinary(d, form);
    benchmark::DoNotOptimize(form.data());
    const auto t1 = Clock::now();
    std::vector<uint8_t> copy(source.size());
    std::memcpy(copy.data(), source.data(), source.size());
    benchmark::DoNotOptimize(copy.data());
    const auto t2 = Clock::now();
    packSeconds += std::chrono::duration<double>(t1 - t0).count();
    copySeconds += std::chrono::duration<double>(t2 - t1).count();
  }
  state.counters["ratio_to_memcpy"] = packSeconds / copySeconds;
  state.counters["bytes"] = static_cast<double>(probe.size());
  state.SetLabel(state.range(0) == 0 ? "NP internal 36x201" : "user 3x1500");
}
BENCHMARK(CalibDeviceForm)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
