#include "modules/impedance/calibration_json.hpp"

#include "support/captured_log.hpp"
#include "support/file_contents.hpp"
#include "support/outside_reader.hpp"
#include "support/temp_dir.hpp"
#include "support/thrown.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <boost/property_tree/exceptions.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>

namespace orvex::impedance {
namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

std::string dataFile(const std::string& name) {
  return std::string(OX_TEST_DATA_DIR) + "/modules/impedance/" + name;
}

// What python3's json and jq make of a written text: both must accept it;
// python reports the trace count and the length of every array it holds.
std::string independentSummary(const std::string& text) {
  testing::TempDir dir;
  const std::string file = dir.str() + "/calib.json";
  std::ofstream(file, std::ios::binary) << text;
  testing::readWith({"jq", "-e", ".", file});
  return testing::readWith({testing::kPython, "-c",
                            "import json,sys\n"
                            "d=json.load(open(sys.argv[1]))\n"
                            "print(len(d['TRACES']), d['HEADER'].get('MODE'))\n"
                            "for t in d['TRACES']:\n"
                            "  print(' '.join('%s=%d' % (k, len(v)) for k, v in t['TRACE'].items()))\n",
                            file});
}

CalibData exampleRecord() {
  CalibData d;
  d.mode = calibModeShortOpenLoad;
  d.time = "2026-12-18 10:00:00";
  d.device = "dev3001";
  d.comment = "bench \"A\" \\ 2";
  writeDefaultFreqLimits(d);
  d.resizeTraces(1);
  CalibTrace& t = d.traces[0];
  t.voltageRanges = {3.0f, 0.1f};
  t.currentRanges = {0.01f};
  t.openRC = t.open2TRC = {1e9, 1e-12};
  t.loadRC = t.load2TRC = {100.0, 0.0};
  t.frequency = {1000.0, 10000.0};
  t.load = {{100.5, -0.25}, {101.0, -2.5}};
  t.open = {{123456789.0, -159154943.1}, {123456.789, -15915494.3}};
  t.shortData = {{0.0001, 0.000628318530718}, {0.001, 0.00628318530718}};
  t.commonMode = {{kNaN, kNaN}, {kNaN, kNaN}};
  t.short2Pt = t.load2Pt = t.commonMode;
  return d;
}

TEST(CalibrationJson, ExampleIsWrittenToTheGoldenText) {
  std::string out = "previous content";
  writeCalibTraceJSON(exampleRecord(), out);
  EXPECT_EQ(out, testing::fileText(dataFile("example_sol.json")));
  EXPECT_EQ(independentSummary(out), "1 SOL\nFREQUENCY=2 LOAD=2 OPEN=2 SHORT=2\n");

  CalibData back;
  parseCalibTraceJSON(back, out, "dev9999");
  ASSERT_EQ(back.traces.size(), 1u);
  EXPECT_EQ(back.mode, calibModeShortOpenLoad);
  EXPECT_EQ(back.comment, "bench \"A\" \\ 2");
  EXPECT_EQ(back.freqLimit2T[2], (DoublePair{1e-4, 50000.0}));
  const CalibTrace& t = back.traces[0];
  EXPECT_EQ(t.voltageRanges, (std::vector<float>{3.0f, 0.1f}));
  EXPECT_EQ(t.open[0], (Complex{1.2345679e8, -1.5915494e8}));
  EXPECT_TRUE(std::isnan(t.commonMode[1].real()));
  EXPECT_EQ(t.shortInterpolator.slopes.size(), 2u);
}

TEST(CalibrationJson, EmptyRecordAndNumberLayout) {
  std::string out;
  writeCalibTraceJSON(CalibData{}, out);
  EXPECT_EQ(out, "{\n  \"HEADER\":\n  {\n  },\n  \"TRACES\":\n  [\n  ]\n}\n");
  CalibData back;
  back.comment = "replaced";
  back.resizeTraces(2);
  parseCalibTraceJSON(back, out, "dev1");
  EXPECT_TRUE(back.traces.empty());
  EXPECT_EQ(back.comment, "");
  EXPECT_EQ(back.freqLimit4T.size(), 8u);

  CalibData d;
  d.resizeTraces(1);
  d.compDelay = {0.0001, 1e-05, 1e+08, 123456789.0, -0.5, 10000000.0, 0.1f};
  d.traces[0].frequency = {1.0};
  d.traces[0].shortData = {{kNaN, 0.0}};
  d.traces[0].open = d.traces[0].load = d.traces[0].commonMode = d.traces[0].short2Pt = d.traces[0].load2Pt =
      d.traces[0].shortData;
  writeCalibTraceJSON(d, out);
  EXPECT_NE(out.find("\"COMPDELAY\": [0.0001 ,1e-05 ,1e+08 ,1.2345679e+08 ,-0.5 ,10000000 ,0.1],\n"),
            std::string::npos)
      << out;
  // No data array qualifies: the grid is the last member of the trace.
  EXPECT_NE(out.find("        \"FREQUENCY\": [1]\n      }\n"), std::string::npos) << out;
  independentSummary(out);
}

TEST(CalibrationJson, NonFiniteScalarsAreWrittenAsNullAndReadAsNaN) {
  CalibData d = exampleRecord();
  d.start = std::numeric_limits<double>::infinity();
  d.compDelay = {1.0, kNaN};
  d.freqLimit4T[7] = {kNaN, -std::numeric_limits<double>::infinity()};
  d.traces[0].extCurrentGain = std::numeric_limits<float>::quiet_NaN();
  d.traces[0].voltageRanges = {std::numeric_limits<float>::quiet_NaN(), 1.0f};
  d.traces[0].open[1] = {1.0, kNaN};  // a measured value with a NaN part is still written
  std::string out;
  writeCalibTraceJSON(d, out);
  EXPECT_NE(out.find("\"START\": null,"), std::string::npos);
  EXPECT_NE(out.find("[1 ,null]"), std::string::npos);
  EXPECT_NE(out.find("[1, null]]"), std::string::npos);
  independentSummary(out);

  CalibData back;
  parseCalibTraceJSON(back, out, "");
  ASSERT_EQ(back.traces.size(), 1u);
  EXPECT_TRUE(std::isnan(back.start));
  EXPECT_TRUE(std::isnan(back.compDelay[1]));
  EXPECT_TRUE(std::isnan(back.freqLimit4T[7].second));
  EXPECT_TRUE(std::isnan(back.traces[0].extCurrentGain));
  EXPECT_TRUE(std::isnan(back.traces[0].voltageRanges[0]));
  EXPECT_EQ(back.traces[0].open[1].real(), 1.0);
  EXPECT_TRUE(std::isnan(back.traces[0].open[1].imag()));
}

TEST(CalibrationJson, TextsInAnyEncodingStayLoadable) {
  CalibData d = exampleRecord();
  // Latin-1, an encoded surrogate and a control character beside valid UTF-8.
  d.comment = std::string("caf\xe9 \xed\xa0\x80 \x01 \xc3\xa9\xf0\x9f\x94\xa7");
  std::string out;
  writeCalibTraceJSON(d, out);
  EXPECT_NE(out.find(R"("COMMENT": "caf\u00e9 \u00ed\u00a0\u0080 \u0001 )"), std::string::npos) << out;
  EXPECT_EQ(independentSummary(out).substr(0, 6), "1 SOL\n");
  CalibData back;
  parseCalibTraceJSON(back, out, "");
  ASSERT_EQ(back.traces.size(), 1u);
  EXPECT_EQ(back.comment, std::string("caf\xc3\xa9 \xc3\xad\xc2\xa0\xc2\x80 \x01 \xc3\xa9\xf0\x9f\x94\xa7"));
}

TEST(CalibrationJson, WriterRefusesValuesWithoutTextAndKeepsOut) {
  for (auto spoil : std::vector<std::function<void(CalibData&)>>{[](CalibData& d) { d.mode = 9; },
                                                                 [](CalibData& d) { d.currentInput = 1; },
                                                                 [](CalibData& d) { d.voltageInput = 7; }}) {
    CalibData d = exampleRecord();
    spoil(d);
    std::string out = "kept";
    EXPECT_THROW(writeCalibTraceJSON(d, out), OXException);
    EXPECT_EQ(out, "kept");
  }
}

// Values that tell a round trip's rounding from a fault: 8 significant
// digits survive.
void expectRoundTrip(const CalibData& d, size_t tracesWanted) {
  std::string out;
  writeCalibTraceJSON(d, out);
  const std::string summary = independentSummary(out);
  EXPECT_EQ(summary.substr(0, summary.find('\n')),
            std::to_string(tracesWanted) + " " + impedanceCalibrationModeToString(d.mode));
  CalibData back;
  parseCalibTraceJSON(back, out, d.device);
  ASSERT_EQ(back.traces.size(), tracesWanted);
  EXPECT_EQ(back.freqLimit4T.size(), 8u);
  auto near = [](double a, double b) { return std::abs(a - b) <= 5e-8 * std::abs(b); };
  for (size_t i = 0; i < tracesWanted; ++i) {
    const CalibTrace& a = back.traces[i];
    const CalibTrace& e = d.traces[i];
    ASSERT_EQ(a.frequency.size(), e.frequency.size());
    EXPECT_EQ(a.flags, e.flags);
    EXPECT_EQ(a.voltageRanges, e.voltageRanges);
    for (size_t k = 0; k < e.frequency.size(); ++k) {
      ASSERT_TRUE(near(a.frequency[k], e.frequency[k])) << i << "/" << k;
      for (auto data : {&CalibTrace::shortData, &CalibTrace::open, &CalibTrace::load, &CalibTrace::commonMode,
                        &CalibTrace::short2Pt, &CalibTrace::load2Pt}) {
        ASSERT_TRUE(near((a.*data)[k].real(), (e.*data)[k].real())) << i << "/" << k;
        ASSERT_TRUE(near((a.*data)[k].imag(), (e.*data)[k].imag())) << i << "/" << k;
      }
    }
  }
}

CalibData sweepData(ImpedanceCalibrationMode mode, size_t traces, size_t points) {
  CalibData d;
  d.mode = mode;
  d.device = "dev3001";
  d.points = static_cast<int64_t>(points);
  d.compDelay = {1.25e-9, -3.5e-10};
  writeDefaultFreqLimits(d);
  d.resizeTraces(traces);
  for (size_t i = 0; i < traces; ++i) {
    CalibTrace& t = d.traces[i];
    t.flags = static_cast<uint32_t>(i);
    t.voltageRanges = {3.0f};
    t.currentRanges = {static_cast<float>(std::pow(10.0, -2.0 - static_cast<double>(i % 6)))};
    for (size_t k = 0; k < points; ++k) {
      const double f = 80.0 * std::pow(1e7 / 80.0, static_cast<double>(k) / static_cast<double>(points - 1));
      t.frequency.push_back(f);
      const Complex z{1.0 / (1.0 + static_cast<double>(i)) + 1e-3 * k, -1.0 / (2.0 * M_PI * f * 3e-13)};
      for (auto data : {&CalibTrace::shortData, &CalibTrace::open, &CalibTrace::load, &CalibTrace::commonMode,
                        &CalibTrace::short2Pt, &CalibTrace::load2Pt}) {
        (t.*data).push_back(z * static_cast<double>(1 + (&(t.*data) - &t.shortData)));
      }
    }
  }
  return d;
}

TEST(CalibrationJson, FullDataRoundTrips) {
  expectRoundTrip(sweepData(calibModeInternal, 36, 201), 36);
  expectRoundTrip(sweepData(calibModeShortOpenLoad, 3, 1500), 3);
  expectRoundTrip(sweepData(calibModeLoadLoadLoad, 2, 5), 2);
}

std::string traceText(const std::string& condition, const std::string& trace) {
  return "{\"CONDITION\": {" + condition + "}, \"TRACE\": {" + trace + "}}";
}

const std::string kRanges = "\"VOLTAGERANGES\": [1], \"CURRENTRANGES\": [0.01]";
const std::string kGrid = "\"FREQUENCY\": [100, 200]";

std::string document(const std::string& header, const std::string& traces) {
  return "{\"HEADER\": {" + header + "}, \"TRACES\": [" + traces + "]}";
}

enum class Failure { none, badData, oxException };

struct ReaderCase {
  const char* name;
  std::string text;
  std::string deviceId;
  Failure failure;
  std::string message;  // of the OXException
  std::function<void(const CalibData&)> check;
};

TEST(CalibrationJson, ReaderEdgeCases) {
  testing::CapturedLog log;
  const std::string plainTrace = traceText(kRanges, kGrid + ", \"SHORT\": [[1, 2], [3, 4]]");
  const ReaderCase cases[] = {
      {"keys in any case",
       "{\"header\": {\"Mode\": \"sol\", \"device\": \"dev1\", \"Points\": 7, \"unknown\": 1}, \"Traces\": "
       "[" +
           traceText("\"voltageRanges\": [1], \"currentranges\": [0.01]",
                     "\"frequency\": [1, 2], \"Short\": [[1, 2], [3, 4]], \"other\": []") +
           "], \"extra\": 1}",
       "", Failure::none, "",
       [](const CalibData& d) {
         EXPECT_EQ(d.mode, 7u);
         EXPECT_EQ(d.points, 7);
         ASSERT_EQ(d.traces.size(), 1u);
         EXPECT_EQ(d.traces[0].shortData[1], (Complex{3, 4}));
       }},
      {"unknown mode text reads as none", document("\"MODE\": \"XYZ\"", ""), "", Failure::none, "",
       [](const CalibData& d) { EXPECT_EQ(d.mode, 0u); }},
      {"bare number as a range list",
       document("", traceText("\"VOLTAGERANGES\": 0.3, \"CURRENTRANGES\": \" 0.01 \"", kGrid)), "",
       Failure::none, "",
       [](const CalibData& d) {
         ASSERT_EQ(d.traces.size(), 1u);
         EXPECT_EQ(d.traces[0].voltageRanges, std::vector<float>{0.3f});
         EXPECT_EQ(d.traces[0].currentRanges, std::vector<float>{0.01f});
       }},
      {"empty range list fails",
       document("", traceText("\"VOLTAGERANGES\": [], \"CURRENTRANGES\": [1]", kGrid)), "", Failure::badData,
       "", nullptr},
      {"numbers written as strings", document("\"VERSION\": \"3\", \"START\": \"  5e3 \"", ""), "",
       Failure::none, "",
       [](const CalibData& d) {
         EXPECT_EQ(d.version, 3u);
         EXPECT_EQ(d.start, 5000.0);
       }},
      {"true is no number", document("", traceText(kRanges + ", \"FLAGS\": true", kGrid)), "",
       Failure::badData, "", nullptr},
      {"letters after a number", document("\"POINTS\": \"12abc\"", ""), "", Failure::badData, "", nullptr},
      {"short arrays padded with NaN", document("", traceText(kRanges, kGrid + ", \"OPEN\": [[5, 6]]")), "",
       Failure::none, "",
       [](const CalibData& d) {
         ASSERT_EQ(d.traces.size(), 1u);
         ASSERT_EQ(d.traces[0].open.size(), 2u);
         EXPECT_TRUE(std::isnan(d.traces[0].open[0].real()));
         EXPECT_EQ(d.traces[0].load2Pt.size(), 2u);
       }},
      {"LOAD0 appended to SHORT",
       document("", traceText(kRanges,
                              kGrid + ", \"SHORT\": [[1, 2]], \"LOAD0\": [[3, 4]], \"LOAD2\": [[5, 6], [7, "
                                      "8]]")),
       "", Failure::none, "",
       [](const CalibData& d) {
         ASSERT_EQ(d.traces.size(), 1u);
         EXPECT_EQ(d.traces[0].shortData, (std::vector<Complex>{{1, 2}, {3, 4}}));
         EXPECT_EQ(d.traces[0].load, (std::vector<Complex>{{5, 6}, {7, 8}}));
       }},
      {"bad pairs give NaN",
       document("\"FREQLIMIT4T\": [[1, 2], [3], [4, 5, 6], [1, 1], [1, 1], [1, 1], [1, 1], [1, 1]], "
                "\"FREQLIMIT2T\": [[1, 2], [1, 1], [1, 1], [1, 1], [1, 1], [1, 1], [1, 1], 7]",
                traceText(kRanges + ", \"SHORTRL\": [1]", kGrid + ", \"SHORT\": [[1, 2], [1, 2, 3]]")),
       "", Failure::none, "",
       [&log](const CalibData& d) {
         // Each refused pair is logged once: three limits and the two-terminal pair, then the value.
         EXPECT_EQ(log.count("Illegal data pair in JSON."), 4u);
         EXPECT_EQ(log.count("Illegal impedance value in JSON."), 1u);
         EXPECT_EQ(d.freqLimit4T[0], (DoublePair{1, 2}));
         EXPECT_TRUE(std::isnan(d.freqLimit4T[1].first));
         EXPECT_TRUE(std::isnan(d.freqLimit4T[2].second));
         EXPECT_TRUE(std::isnan(d.freqLimit2T[7].first));
         ASSERT_EQ(d.traces.size(), 1u);
         EXPECT_TRUE(std::isnan(d.traces[0].shortRL.first));
         EXPECT_TRUE(std::isnan(d.traces[0].shortData[1].imag()));
       }},
      {"seven limit pairs give the defaults",
       document("\"FREQLIMIT4T\": [[1, 2], [1, 2], [1, 2], [1, 2], [1, 2], [1, 2], [1, 2]]", ""), "",
       Failure::none, "",
       [](const CalibData& d) {
         ASSERT_EQ(d.freqLimit4T.size(), 8u);
         EXPECT_EQ(d.freqLimit4T[0], (DoublePair{0.01, 1e7}));
         EXPECT_EQ(d.freqLimit2T[2], (DoublePair{1e-4, 50000}));
       }},
      {"two of three two-terminal pairs",
       document("", traceText(kRanges + ", \"SHORTRL\": [1, 2], \"OPENRC\": [3, 4], \"LOADRC\": [5, 6], "
                                        "\"SHORT2TRL\": [7, 8], \"OPEN2TRC\": [9, 10]",
                              kGrid)),
       "", Failure::none, "",
       [](const CalibData& d) {
         ASSERT_EQ(d.traces.size(), 1u);
         EXPECT_EQ(d.traces[0].short2TRL, (DoublePair{1, 2}));
         EXPECT_EQ(d.traces[0].open2TRC, (DoublePair{3, 4}));
         EXPECT_EQ(d.traces[0].load2TRC, (DoublePair{5, 6}));
       }},
      {"traces without grid or ranges are dropped",
       document("", traceText(kRanges, "\"FREQUENCY\": []") + ", " +
                        traceText("\"VOLTAGERANGES\": [1]", kGrid) + ", " + plainTrace),
       "", Failure::none, "", [](const CalibData& d) { EXPECT_EQ(d.traces.size(), 1u); }},
      {"strings come back XML-escaped", document("\"COMMENT\": \"a & b < c\", \"TIME\": \"&amp; &lt;\"", ""),
       "", Failure::none, "",
       [](const CalibData& d) {
         EXPECT_EQ(d.comment, "a &amp; b &lt; c");
         EXPECT_EQ(d.time, "&amp; &lt;");
       }},
      {"internal data of another device",
       document("\"MODE\": \"INTERNAL\", \"DEVICE\": \"dev100\"", plainTrace), "dev200", Failure::oxException,
       "Internal calibration cannot be transferred between devices.", nullptr},
      {"internal data of another device, header reordered",
       document("\"DEVICE\": \"dev100\", \"MODE\": \"internal\"", plainTrace), "dev200", Failure::oxException,
       "Internal calibration cannot be transferred between devices.", nullptr},
      {"internal data of the same device in other case",
       document("\"MODE\": \"INTERNAL\", \"DEVICE\": \"dev100\"", plainTrace), "DEV100", Failure::none, "",
       [](const CalibData& d) {
         EXPECT_EQ(d.mode, 16u);
         EXPECT_EQ(d.traces.size(), 1u);
       }},
      {"unknown voltage input", document("\"VOLTAGEINPUT\": \"CURRENTINPUT1\"", ""), "", Failure::oxException,
       "Invalid input type for voltage input.", nullptr},
      {"unknown current input", document("\"CURRENTINPUT\": \"AUXIN3\"", ""), "", Failure::oxException,
       "Invalid input type for current input.", nullptr},
      {"inputs in any case",
       document("\"CURRENTINPUT\": \"auxin2\", \"VOLTAGEINPUT\": \"voltageInput1\"", ""), "", Failure::none,
       "",
       [](const CalibData& d) {
         EXPECT_EQ(d.currentInput, 9u);
         EXPECT_EQ(d.voltageInput, 0u);
       }},
      {"null where a double belongs",
       document("\"STOP\": null", traceText(kRanges, "\"FREQUENCY\": [1, null]")), "", Failure::none, "",
       [](const CalibData& d) {
         EXPECT_TRUE(std::isnan(d.stop));
         ASSERT_EQ(d.traces.size(), 1u);
         EXPECT_TRUE(std::isnan(d.traces[0].frequency[1]));
       }},
      {"null where an integer belongs", document("\"POINTS\": null", ""), "", Failure::badData, "", nullptr},
  };
  for (const ReaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    CalibData d;
    const testing::Thrown thrown = testing::thrownBy([&] { parseCalibTraceJSON(d, c.text, c.deviceId); });
    switch (c.failure) {
      case Failure::none:
        EXPECT_FALSE(thrown) << thrown.what;
        if (!thrown && c.check) c.check(d);
        break;
      case Failure::badData:
        EXPECT_TRUE(thrown.is<boost::property_tree::ptree_bad_data>())
            << (thrown ? thrown.type : "nothing thrown");
        break;
      case Failure::oxException:
        EXPECT_THAT(thrown, testing::Threw<OXException>(c.message));
        break;
    }
  }
}

TEST(CalibrationJson, TextsThatAreNoCalibrationDataLeaveTheRecord) {
  testing::CapturedLog log;
  for (const std::string& text :
       {std::string(), std::string("{\"HEADER\": {"), std::string(100000, '['), std::string("not json")}) {
    CalibData d = exampleRecord();
    parseCalibTraceJSON(d, text, "dev3001");
    EXPECT_EQ(d.traces.size(), 1u);
    EXPECT_EQ(d.comment, exampleRecord().comment);
  }
  EXPECT_TRUE(log.contains("Calibration data nest deeper than 64 levels."));
}

TEST(CalibrationJson, FailureKeepsWhatWasReadBefore) {
  const std::string text = "{\"TRACES\": [" + traceText(kRanges, kGrid) +
                           "], \"HEADER\": {\"COMMENT\": \"new\", \"POINTS\": \"x\"}}";
  CalibData d = exampleRecord();
  EXPECT_THROW(parseCalibTraceJSON(d, text, ""), boost::property_tree::ptree_bad_data);
  EXPECT_EQ(d.traces.size(), 1u);
  EXPECT_EQ(d.traces[0].frequency, (std::vector<double>{100, 200}));
  EXPECT_EQ(d.comment, exampleRecord().comment);
}

}  // namespace
}  // namespace orvex::impedance
