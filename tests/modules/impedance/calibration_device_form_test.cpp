#include "modules/impedance/calibration_device_form.hpp"

#include "support/temp_dir.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

namespace orvex::impedance {
namespace {

using boost::property_tree::ptree;

// The form as the independent struct reader sees it.
ptree readBack(const std::vector<uint8_t>& form) {
  testing::TempDir dir;
  const std::string file = dir.str() + "/form.bin";
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(form.data()), static_cast<std::streamsize>(form.size()));
  const std::string command = "/usr/bin/python3 " + std::string(OX_TEST_DATA_DIR) +
                              "/modules/impedance/read_device_form.py " + file + " 2>&1";
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  EXPECT_EQ(::pclose(pipe), 0) << out;
  ptree tree;
  std::istringstream in(out);
  boost::property_tree::read_json(in, tree);
  return tree;
}

std::vector<double> doubles(const ptree& list) {
  std::vector<double> out;
  for (const auto& item : list) {
    out.push_back(item.second.data() == "nan" ? std::nan("") : item.second.get_value<double>());
  }
  return out;
}

std::string hex(const std::string& text, size_t width) {
  std::string out;
  char b[3];
  for (size_t i = 0; i < width; ++i) {
    std::snprintf(b, sizeof b, "%02x", i < text.size() ? static_cast<unsigned char>(text[i]) : 0u);
    out += b;
  }
  return out;
}

// No delays, eight limit pairs in each list (unless emptied), one trace of
// two voltage ranges, one current range and three points.
CalibData partRecord() {
  CalibData d;
  d.version = 7;
  d.mode = calibModeInternal;
  d.device = "dev300100123";  // 12 bytes: only 8 fit
  d.preamp = "pa";
  d.time = "2026-12-18";
  d.comment = "hello";
  d.lastInternalCalib = std::string(40, 'x');
  d.start = 80.0;
  d.stop = 1e7;
  d.points = 3;
  writeDefaultFreqLimits(d);
  d.resizeTraces(1);
  CalibTrace& t = d.traces[0];
  t.flags = 0x4005;
  t.voltageChannel = 1;
  t.currentChannel = 8;
  t.outputChannel = 2;
  t.voltageRanges = {3.0f, 0.3f};
  t.currentRanges = {1e-6f};
  t.extVoltageGain = 2.5f;
  t.extCurrentGain = 0.5f;
  t.voltageOffset = -1.5;
  t.currentOffset = 1e-9;
  t.shortRL = {0.01, 2e-9};
  t.openRC = {1e9, 3e-13};
  t.loadRC = {100.0, 0.0};
  t.short2TRL = {0.02, 0.0};
  t.open2TRC = {2e9, 4e-13};
  t.load2TRC = {200.0, 1e-15};
  t.frequency = {80.0, 1000.0, 1e7};
  for (size_t k = 0; k < 3; ++k) {
    double base = 10.0 * static_cast<double>(k);
    for (auto data : {&CalibTrace::shortData, &CalibTrace::open, &CalibTrace::load, &CalibTrace::commonMode,
                      &CalibTrace::short2Pt, &CalibTrace::load2Pt}) {
      (t.*data).emplace_back(base + 1.0, -(base + 2.0));
      base += 100.0;
    }
  }
  t.load2Pt[1] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN()};
  return d;
}

TEST(CalibrationDeviceForm, NoTracesGiveNothing) {
  CalibData d = partRecord();
  d.traces.clear();
  std::vector<uint8_t> out;
  writeCalibTraceBinary(d, out);
  EXPECT_TRUE(out.empty());
}

TEST(CalibrationDeviceForm, LayoutWithFullLimitLists) {
  const CalibData d = partRecord();
  std::vector<uint8_t> out;
  writeCalibTraceBinary(d, out);
  ASSERT_EQ(out.size(), 928u);
  const ptree form = readBack(out);
  EXPECT_EQ(form.get<size_t>("L"), 928u);
  EXPECT_EQ(form.get<size_t>("H"), 440u);
  EXPECT_EQ(form.get<uint32_t>("version"), 7u);
  EXPECT_EQ(form.get<uint32_t>("version2"), 7u);
  EXPECT_EQ(form.get<uint32_t>("mode"), 16u);
  EXPECT_EQ(form.get<std::string>("device"), hex("dev30010", 8));
  EXPECT_EQ(form.get<std::string>("preamp"), hex("pa", 8));
  EXPECT_EQ(form.get<std::string>("comment"), hex("hello", 32));
  EXPECT_EQ(form.get<std::string>("lastInternalCalib"), hex(std::string(32, 'x'), 32));
  EXPECT_EQ(form.get<double>("stop"), 1e7);
  EXPECT_EQ(form.get<int64_t>("points"), 3);
  EXPECT_EQ(doubles(form.get_child("freqLimit2T").back().second), (std::vector<double>{0, 0}));
  EXPECT_EQ(doubles(form.get_child("freqLimit2T").begin()->second), (std::vector<double>{0.01, 1e7}));

  const ptree& t = form.get_child("traces").front().second;
  EXPECT_EQ(t.get<size_t>("T"), 440u);
  EXPECT_EQ(t.get<size_t>("B"), 480u);
  EXPECT_EQ(t.get<size_t>("P"), 608u);
  EXPECT_EQ(t.get<size_t>("E"), 928u);
  EXPECT_EQ(t.get<uint32_t>("flags"), 0x4005u);
  EXPECT_EQ(t.get<uint32_t>("currentChannel"), 8u);
  EXPECT_EQ(t.get<uint32_t>("outputChannel"), 2u);
  EXPECT_EQ(t.get<float>("extVoltageGain"), 2.5f);
  EXPECT_EQ(t.get<double>("currentOffset"), 1e-9);
  EXPECT_EQ(doubles(t.get_child("voltageRanges")), (std::vector<double>{3.0, static_cast<double>(0.3f)}));
  EXPECT_EQ(doubles(t.get_child("load2TRC")), (std::vector<double>{200.0, 1e-15}));
  std::vector<std::vector<double>> points;
  for (const auto& p : t.get_child("points")) points.push_back(doubles(p.second));
  ASSERT_EQ(points.size(), 3u);
  EXPECT_EQ(points[2],
            (std::vector<double>{1e7, 21, -22, 121, -122, 221, -222, 321, -322, 421, -422, 521, -522}));
  // NaN goes to the device as it is.
  EXPECT_TRUE(std::isnan(points[1][11]));
  EXPECT_EQ(points[1][9], 411.0);
  EXPECT_TRUE(std::isnan(points[1][12]));
}

TEST(CalibrationDeviceForm, UnusedHeaderReserveTrailsTheTraces) {
  CalibData d = partRecord();
  d.freqLimit4T.clear();
  d.freqLimit2T.clear();
  std::vector<uint8_t> out{0xAB};  // appended to, not replaced
  writeCalibTraceBinary(d, out);
  ASSERT_EQ(out.size(), 1u + 928u);
  out.erase(out.begin());
  const ptree form = readBack(out);
  EXPECT_EQ(form.get<size_t>("H"), 184u);
  EXPECT_EQ(form.get<size_t>("L"), 672u);
  EXPECT_EQ(form.get<size_t>("traces..E"), 672u);
  EXPECT_EQ(form.get<size_t>("end"), 672u);
  EXPECT_TRUE(form.get<bool>("trailingZeros"));
  EXPECT_EQ(std::count(out.end() - 256, out.end(), 0), 256);
}

TEST(CalibrationDeviceForm, DelaysAndEmptyTraces) {
  CalibData d = partRecord();
  d.compDelay = {1.5e-9, -2e-10, 0.25};
  d.resizeTraces(2);
  d.traces[1].voltageRanges = {1.0f};
  std::vector<uint8_t> out;
  writeCalibTraceBinary(d, out);
  const ptree form = readBack(out);
  EXPECT_EQ(doubles(form.get_child("compDelay")), d.compDelay);
  EXPECT_EQ(form.get<size_t>("H"), 440u + 24u);
  auto traces = form.get_child("traces").begin();
  const size_t secondStart = traces->second.get<size_t>("E");
  ++traces;
  EXPECT_EQ(traces->second.get<size_t>("T"), secondStart);
  EXPECT_EQ(traces->second.get<size_t>("E"), traces->second.get<size_t>("P") + 8);
  EXPECT_EQ(form.get<size_t>("L"), traces->second.get<size_t>("E"));
  EXPECT_EQ(out.size(), 440u + 24u + (928u - 440u) + (secondStart + 28 + 4 + 128 + 8 - secondStart));
}

TEST(CalibrationDeviceForm, RecordsTheFormCannotHoldAreRefused) {
  struct Case {
    const char* name;
    void (*spoil)(CalibData&);
  };
  const Case cases[] = {
      {"17 limit pairs", [](CalibData& d) { d.freqLimit2T.emplace_back(1e-7, 10.0); }},
      {"short data array", [](CalibData& d) { d.traces[0].open.pop_back(); }},
      {"empty common mode", [](CalibData& d) { d.traces[0].commonMode.clear(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CalibData d = partRecord();
    c.spoil(d);
    std::vector<uint8_t> out{1, 2, 3};
    EXPECT_THROW(writeCalibTraceBinary(d, out), OXException);
    EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3}));
  }
  // Sixteen in all fit, however they are shared.
  CalibData d = partRecord();
  d.freqLimit2T.resize(4);
  d.freqLimit4T.resize(12);
  std::vector<uint8_t> out;
  writeCalibTraceBinary(d, out);
  EXPECT_EQ(readBack(out).get<size_t>("H"), 440u);
}

}  // namespace
}  // namespace orvex::impedance
