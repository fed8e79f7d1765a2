// The precompensation advisor through the exported module functions, on a
// connection to the simulated data server, whose AWG instrument publishes
// its sample clock, its waveform descriptors and its waveforms: defaults
// and limits of the parameters, realised settings, the waves and latency of
// the filter stages, the manual vector, AWG waveforms chosen by the
// descriptors, descriptor updates and malformed descriptors.

#include "oxAPI.h"

#include "modules/precompensation-advisor/precomp_filters.hpp"
#include "modules/precompensation-advisor/precomp_waves.hpp"
#include "simserver/sim_awg_instruments.hpp"
#include "simserver/sim_server.hpp"
#include "support/captured_log.hpp"
#include "support/module_client.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <complex>
#include <functional>
#include <string>
#include <vector>

namespace orvex::precomp {
namespace {

// Drives the advisor module through the exported C API against a simulated data server that the
// fixture starts for each test. A test writes parameter nodes, reads results back as nodes or wave
// events, and compares them with what stepWave, pulseWave, forwardChain and backwardChain give
// when called directly. The module handles parameters on its own thread, so a refused value can
// show up as the error of the following call. Results that depend on the device arrive later still
// and are polled with waitFor. The default rate and the device rate differ, so a test can tell
// whose clock is in use.
constexpr double kDefaultFs = 2.4e9;
constexpr double kDeviceFs = 2.0e9;

using Wave = testing::AdvisorWave;

// Two channels with a marker word, words 0, 1, 2, ...: stride 3.
std::vector<int16_t> countingWords(std::size_t n) {
  // The modulo keeps the words inside the int16_t range, so word 65536 holds 65536 - 60000 = 5536.
  std::vector<int16_t> words(n);
  for (std::size_t i = 0; i < n; ++i) words[i] = static_cast<int16_t>(i % 30000);
  return words;
}

// Numbers go out as JSON strings, which is why a text such as "two" can stand where a count
// belongs. A 1 in the marker list adds a marker word to every sample: two channels with "1;0" take
// 3 words a sample.
std::string descriptor(const std::string& channels, const std::string& length, const std::string& markers) {
  return R"({"channels":")" + channels + R"(","length":")" + length + R"(","marker_bits":")" + markers +
         R"(","name":"w<1>&x"})";
}

// The word counts must fit the descriptors: 600 x 1, 300 x (2 channels + 1 marker) = 900, and
// 100000 x 1, since the zero marker entries of the third add no word. The arguments before the
// words are the core and the position in that core's list.
simserver::SimServerOptions awgServer() {
  simserver::SimServerOptions options;
  simserver::SimAwgInstrument awg = simserver::awgInstrumentPreset("PXAWG8");
  awg.sampleClock = kDeviceFs;
  simserver::addAwgInstrument(options.tree, "dev8000", awg);
  // Core 1: three waveforms; the second has two channels and markers.
  simserver::setAwgWaveDescriptors(options.tree, "dev8000", 1,
                                   R"({"waveforms":[)" + descriptor("1", "600", "0") + "," +
                                       descriptor("2", "300", "1;0") + "," +
                                       descriptor("1", "100000", "0;0") + "]}");
  simserver::setAwgWave(options.tree, "dev8000", 1, 0, countingWords(600));
  simserver::setAwgWave(options.tree, "dev8000", 1, 1, countingWords(900));
  simserver::setAwgWave(options.tree, "dev8000", 1, 2, countingWords(100000));
  // Core 2 publishes its descriptors as a plain text, not as vector data.
  options.tree.setString("/dev8000/awgs/2/waveform/descriptors", R"({"waveforms":[]})");
  return options;
}

class PrecompAdvisorEndToEnd : public ::testing::Test, protected testing::ModuleClient {
 protected:
  // The server has to exist before connect, which needs its port, and the module is created on
  // that connection.
  void SetUp() override {
    server_ = std::make_unique<simserver::SimServer>(awgServer());
    connect(server_->port());
    create("precompensationAdvisor");
  }
  // Closes the client while the server still runs; server_ is destroyed later, together with the
  // fixture.
  void TearDown() override { close(); }

  // The size goes in as bytes but the count comes back in elements, and the result is cut to that
  // count. The buffer of 4096 doubles leaves ample room for the 40 FIR taps.
  std::vector<double> getVector(const char* path) {
    std::vector<double> values(4096);
    uint32_t bytes = static_cast<uint32_t>(values.size() * sizeof(double));
    uint32_t type = 0, count = 0;
    EXPECT_EQ(oxAPIModGetVector(handle_, module_, path, values.data(), &bytes, &type, &count), OX_SUCCESS)
        << lastError();
    EXPECT_EQ(type, uint32_t(OX_VECTOR_ELEMENT_DOUBLE));
    values.resize(count);
    return values;
  }
  void set(const char* path, double value) { setDouble(path, value); }
  // The element type is not derived from T, so the caller must pass the constant that matches the
  // vector. The result is either the error of the send itself or, after a good send, the status of
  // a following read.
  template <class T>
  OXResult_enum setVector(const char* path, const std::vector<T>& values, uint32_t type) {
    const OXResult_enum sent =
        oxAPIModSetVector(handle_, module_, path, values.data(), type, static_cast<uint32_t>(values.size()));
    if (sent != OX_SUCCESS) return sent;
    // A refusal on the module thread comes back with the next call.
    int64_t ignored = 0;
    // The node is arbitrary and its value is dropped; the read serves to collect an error that the
    // module thread raised for the vector.
    return oxAPIModGetInteger(handle_, module_, "/wave/input/source", &ignored);
  }
  // The descriptors of core 1 as the instrument changes them, written by
  // this test's own connection.
  void publishDescriptors(const std::string& json) {
    // The size leaves out the terminating zero. A failed ASSERT here leaves this helper but not
    // the calling test, which then runs on into its own waits.
    ASSERT_EQ(oxAPISetVector(handle_, "/dev8000/awgs/1/waveform/descriptors", json.data(),
                             OX_VECTOR_ELEMENT_ASCIIZ, json.size()),
              OX_SUCCESS)
        << lastError();
  }
  // A bounded wait, not a measure of speed.
  static bool waitFor(const std::function<bool()>& done,
                      std::chrono::seconds limit = std::chrono::seconds(30)) {
    // Returns whether the condition came true within the limit, so callers must check the result.
    // The condition runs repeatedly and may call the API itself.
    return testing::waitFor(done, limit, std::chrono::milliseconds(20));
  }
  // Reads the node, checks the value type and releases that event before asking for the chunk that
  // holds the wave. Without a chunk the result is an empty Wave, so a null event is not
  // dereferenced.
  Wave wave(const char* path) {
    EXPECT_EQ(readNode(path).type, uint32_t(OX_VALUE_TYPE_ADVISOR_WAVE));
    releaseEvent();
    const OXModuleEvent* event = chunk(0);
    return event ? testing::advisorWave(*event) : Wave{};
  }
  std::vector<double> initialX() { return wave("/wave/output/initialwave").x; }

  std::unique_ptr<simserver::SimServer> server_;
};

// Reads the nodes before anything is set, then tries values beyond the limits, then writes to
// result nodes. No device is chosen here, so the sampling rate has to stay at its default
// throughout.
TEST_F(PrecompAdvisorEndToEnd, DefaultsLimitsAndReadOnlyResults) {
  struct Default {
    const char* path;
    double value;
  } defaults[] = {
      {"/exponentials/0/enable", 0},
      {"/exponentials/7/timeconstant", 1e-6},
      {"/exponentials/3/amplitude", 0},
      {"/highpass/0/enable", 0},
      {"/highpass/0/timeconstant", 1e-6},
      {"/bounces/0/enable", 0},
      {"/bounces/0/delay", 5e-9},
      {"/bounces/0/amplitude", 0},
      {"/fir/enable", 0},
      {"/wave/input/samplingfreq", 2.4e9},
      {"/wave/input/delay", 0},
      {"/wave/input/gain", 1},
      {"/wave/input/offset", 0},
      {"/wave/input/length", 1500},
      {"/wave/input/source", 0},
      {"/wave/input/awgindex", 0},
      {"/wave/input/waveindex", 0},
      {"/latency/enable", 0},
      {"/latency/value", 0},
      {"/samplingfreq", kDefaultFs},
  };
  // Exact comparison works because nothing has been realised yet: the time constants still read
  // 1e-6, while a later change to any stage moves them to the nearest value the filter can hold.
  // The latency reads 0 here, without the base of 72 samples that appears once a stage is enabled.
  for (const Default& d : defaults) EXPECT_EQ(getDouble(d.path), d.value) << d.path;
  // A single 1 followed by 39 zeros passes a signal through unchanged.
  std::vector<double> identity(40, 0.0);
  identity[0] = 1.0;
  EXPECT_EQ(getVector("/fir/coefficients"), identity);
  EXPECT_TRUE(getVector("/wave/input/inputvector").empty());
  EXPECT_EQ(getString("/wave/input/statusstring"), "");
  EXPECT_EQ(getString("/device"), "");

  const Wave initial = wave("/wave/output/initialwave");
  const TimeWave step = stepWave(1500, kDefaultFs);
  EXPECT_EQ(initial.grid, step.grid);
  EXPECT_EQ(initial.x, step.x);
  EXPECT_EQ(initial.y, std::vector<double>(1500, 0.0));
  // With no stage enabled both chains return the input bit for bit, so no tolerance is needed.
  EXPECT_EQ(wave("/wave/output/forwardwave").x, step.x);
  EXPECT_EQ(wave("/wave/output/backwardwave").x, step.x);

  // Values beyond a limit are accepted and held at the limit instead of being refused, so the set
  // succeeds and the read gives the bound.
  struct Clamp {
    const char* path;
    double value, reads;
  } clamps[] = {{"/bounces/0/amplitude", 2, 1},
                {"/wave/input/awgindex", 9, 8},
                {"/wave/input/waveindex", 20000, 16000}};
  for (const Clamp& c : clamps) {
    set(c.path, c.value);
    EXPECT_EQ(getDouble(c.path), c.reads) << c.path;
  }
  for (const char* path :
       {"/wave/input/statusstring", "/latency/value", "/samplingfreq", "/wave/output/initialwave",
        "/wave/output/forwardwave", "/wave/output/backwardwave"}) {
    // Unlike a value refused on the module thread, a write to a result node fails in the setting
    // call itself.
    EXPECT_NE(oxAPIModSetDoubleData(handle_, module_, path, 1.0), OX_SUCCESS) << path;
  }
  EXPECT_EQ(getDouble("/samplingfreq"), kDefaultFs) << "no device: nothing polled";
}

// Checks that the wave is rebuilt along with the corrected parameter: a length of 50 becomes 200,
// and the wave then has 200 samples too.
TEST_F(PrecompAdvisorEndToEnd, WaveLengthAndSourceAreHeldInRange) {
  setInt("/wave/input/length", 50);
  EXPECT_EQ(getInt("/wave/input/length"), 200);
  EXPECT_EQ(initialX(), stepWave(200, kDefaultFs).x);
  setString("/wave/input/source", "impulse");  // the keyword of source 1
  EXPECT_EQ(getInt("/wave/input/source"), 1);
  EXPECT_EQ(initialX(), pulseWave(200, kDefaultFs).x);
  // Sources run from 0 to 3; a value on either side falls back to 0, the step, and not to the
  // nearest bound.
  for (const int64_t source : {7, -1}) {
    setInt("/wave/input/source", source);
    EXPECT_EQ(getInt("/wave/input/source"), 0);
    EXPECT_EQ(initialX(), stepWave(200, kDefaultFs).x);
    // Going back to source 1 makes the next fallback to 0 a visible change. After the last pass it
    // also leaves the pulse in place, which the end of this test expects to find.
    setInt("/wave/input/source", 1);
  }
  // A manual vector that would give more than 10^7 samples holds the
  // length within its limits without making a wave.
  setInt("/wave/input/source", 3);
  // The manual vector is still empty, so processing stops at the check for 2 samples, before the
  // length is limited. That is why 20000000 can be read back.
  setInt("/wave/input/length", 20000000);
  EXPECT_EQ(getInt("/wave/input/length"), 20000000) << "the 2-sample refusal leaves the length";
  set("/wave/input/samplingfreq", 1.0);
  // Two samples at 1 Hz span one second, which at 2.4e9 Hz would need about 2.4e9 samples. The
  // length is therefore held at 10^7.
  ASSERT_EQ(setVector("/wave/input/inputvector", std::vector<double>{0.0, 1.0}, OX_VECTOR_ELEMENT_DOUBLE),
            OX_SUCCESS);
  EXPECT_EQ(getInt("/wave/input/length"), 10000000);
  EXPECT_EQ(initialX(), pulseWave(200, kDefaultFs).x) << "the previous wave stays";
}

// Builds up the stages one after another, reading back what the module made of each setting, and
// finally compares the waves with the chains computed from those same values.
TEST_F(PrecompAdvisorEndToEnd, StagesRealiseTheirSettingsAndShapeTheWaves) {
  const TimeWave step = stepWave(1500, kDefaultFs);
  setInt("/exponentials/2/enable", 1);
  // One exponential stage costs 88 samples on top of the base of 72, so 160 samples or about 66.7
  // ns.
  EXPECT_DOUBLE_EQ(getDouble("/latency/value"), (88 + 72) / kDefaultFs);
  EXPECT_EQ(wave("/wave/output/forwardwave").x, step.x) << "amplitude 0 changes nothing forwards";
  const std::vector<double> backward = wave("/wave/output/backwardwave").x;
  // At amplitude 0 the backward filter still does its arithmetic, so a rounding error is allowed
  // here where the forward wave must match exactly.
  for (std::size_t i = 0; i < step.x.size(); ++i) ASSERT_NEAR(backward[i], step.x[i], 1e-12);

  set("/exponentials/2/timeconstant", 1e-8);
  set("/exponentials/2/amplitude", 0.5);
  // The values read back are the realised ones, not the 1e-8 and 0.5 that were sent. They go into
  // the expected settings further down, where the requested values would break the exact
  // comparison.
  const double tau = getDouble("/exponentials/2/timeconstant");
  const double amp = getDouble("/exponentials/2/amplitude");
  EXPECT_LT(tau, 1e-8);
  EXPECT_LT(amp, 0.5);
  EXPECT_EQ(realiseExponential(tau, amp, kDefaultFs).timeConstant, tau) << "a realised value stays";
  EXPECT_GT(getDouble("/exponentials/0/timeconstant"), 1e-6) << "every stage is realised";

  set("/bounces/0/delay", 1.23e-9);
  // 1.23 ns at 2.4e9 Hz is 2.952 samples, which rounds to 3.
  EXPECT_EQ(getDouble("/bounces/0/delay"), 3 / kDefaultFs);
  set("/highpass/0/timeconstant", 1.0);
  // One second is beyond what the stage can hold; the cap of about 0.1118 s corresponds to 2^28
  // samples at this rate.
  EXPECT_NEAR(getDouble("/highpass/0/timeconstant"), 0.1118, 1e-4);
  EXPECT_DOUBLE_EQ(getDouble("/latency/value"), (88 + 72) / kDefaultFs) << "disabled stages change nothing";
  set("/highpass/0/timeconstant", 1e-7);
  setInt("/highpass/0/enable", 1);
  set("/bounces/0/amplitude", 0.2);
  setInt("/bounces/0/enable", 1);

  // The FIR from C vectors of several element types.
  ASSERT_EQ(setVector("/fir/coefficients", std::vector<float>{0.75f, 0.25f}, OX_VECTOR_ELEMENT_FLOAT),
            OX_SUCCESS);
  // 0.75 and 0.25 are exact in float and in double, and survive the rounding of the taps, so
  // equality holds. Taps that were not sent read as 0.
  std::vector<double> expected(40, 0.0);
  expected[0] = 0.75;
  expected[1] = 0.25;
  EXPECT_EQ(getVector("/fir/coefficients"), expected);
  ASSERT_EQ(setVector("/fir/coefficients", std::vector<uint8_t>{1, 9}, OX_VECTOR_ELEMENT_UINT8), OX_SUCCESS);
  // Integer elements are converted by value, and 9 is held at the upper tap limit of 4.
  expected[0] = 1.0;
  expected[1] = 4.0;
  EXPECT_EQ(getVector("/fir/coefficients"), expected);
  ASSERT_EQ(
      setVector("/fir/coefficients", std::vector<double>{0.3, std::nan(""), -7.0}, OX_VECTOR_ELEMENT_DOUBLE),
      OX_SUCCESS);
  // NaN becomes 0 and -7 is held at -4; 0.3 is rounded to a multiple of 2^-15, so the expectation
  // goes through realiseFirCoefficients as well.
  EXPECT_EQ(getVector("/fir/coefficients"), realiseFirCoefficients({0.3, 0.0, -4.0}));
  // Taps whose inverse is stable, for the backward wave below.
  ASSERT_EQ(setVector("/fir/coefficients", std::vector<double>{0.5, 0.25}, OX_VECTOR_ELEMENT_DOUBLE),
            OX_SUCCESS);
  // The inverse of these two taps has its pole at -0.25 / 0.5 = -0.5, inside the unit circle, so
  // the backward wave stays bounded.
  expected = realiseFirCoefficients({0.5, 0.25});
  // Complex elements are refused as a whole; the taps set just before must survive, since the
  // chains below use them.
  EXPECT_EQ(setVector("/fir/coefficients", std::vector<std::complex<double>>{{1, 2}},
                      OX_VECTOR_ELEMENT_COMPLEX_DOUBLE),
            OX_ERROR_GENERAL);
  EXPECT_NE(lastError().find("complex"), std::string::npos) << lastError();
  EXPECT_EQ(getVector("/fir/coefficients"), expected) << "unchanged";
  setInt("/fir/enable", 1);

  // Exponential 88, highpass 96, bounce 32, FIR 136 and base 72 add up to 424 samples, about 176.7
  // ns.
  EXPECT_DOUBLE_EQ(getDouble("/latency/value"), (88 + 96 + 32 + 136 + 72) / kDefaultFs);
  // Mirrors the module's state with realised values: the time constants as read back, and the
  // bounce delay as a whole number of samples. The comparisons with the chains are exact, so a
  // requested value in place of a realised one would fail them.
  FilterSettings s;
  s.exponentials[2] = {true, tau, amp};
  s.exponentials[0].timeConstant = getDouble("/exponentials/0/timeconstant");
  s.highpassEnabled = true;
  s.highpassTimeConstant = getDouble("/highpass/0/timeconstant");
  s.bounceEnabled = true;
  s.bounceDelay = 3 / kDefaultFs;
  s.bounceAmplitude = 0.2;
  s.firEnabled = true;
  s.firCoefficients = expected;
  const Wave forward = wave("/wave/output/forwardwave");
  EXPECT_EQ(forward.x, forwardChain(step.x, s));
  EXPECT_EQ(forward.grid, step.grid);
  EXPECT_EQ(wave("/wave/output/backwardwave").x, backwardChain(step.x, s));

  // The latency shifts the forward wave's time axis only.
  const double latency = getDouble("/latency/value");
  setInt("/latency/enable", 1);
  const Wave shifted = wave("/wave/output/forwardwave");
  EXPECT_EQ(shifted.x, forward.x);
  // The latency is added to every grid point while the samples stay put.
  for (std::size_t i = 0; i < step.grid.size(); ++i) ASSERT_EQ(shifted.grid[i], step.grid[i] + latency);
  EXPECT_EQ(wave("/wave/output/backwardwave").grid, step.grid);
  setInt("/latency/enable", 0);
  // Switching the shift off gives back the original grid, so the offset is not built into the
  // stored axis.
  EXPECT_EQ(wave("/wave/output/forwardwave").grid, step.grid);
}

// A good vector is resampled to the output rate first; then a vector that is too short is sent
// while the manual source is active, so it is processed at once.
TEST_F(PrecompAdvisorEndToEnd, ManualVectorIsResampledOrRefused) {
  testing::CapturedLog log;
  std::vector<double> source(1001);
  for (std::size_t i = 0; i < source.size(); ++i) source[i] = std::sin(0.003 * double(i));
  set("/wave/input/samplingfreq", 1e9);
  set("/wave/input/gain", 2.0);
  ASSERT_EQ(setVector("/wave/input/inputvector", source, OX_VECTOR_ELEMENT_DOUBLE), OX_SUCCESS);
  EXPECT_EQ(getString("/wave/input/statusstring"), "") << "until the manual source is processed";
  setInt("/wave/input/source", 3);
  EXPECT_EQ(getString("/wave/input/statusstring"), "OK");
  // 1001 samples at 1e9 Hz span 1000 intervals, and 1000 x 2.4 + 1 = 2401 samples at 2.4e9 Hz.
  EXPECT_EQ(getInt("/wave/input/length"), 2401);
  const Wave resampled = wave("/wave/output/initialwave");
  ASSERT_EQ(resampled.x.size(), 2401u);
  // Output sample 2400 lies at 1 us, exactly on source sample 1000, so its value is known without
  // the interpolation rule; the factor 2 is the gain.
  EXPECT_NEAR(resampled.x[2400], 2.0 * source[1000], 1e-9);
  EXPECT_EQ(wave("/wave/output/forwardwave").x, resampled.x);

  ASSERT_EQ(setVector("/wave/input/inputvector", std::vector<uint16_t>{7}, OX_VECTOR_ELEMENT_UINT16),
            OX_SUCCESS);
  const std::string refusal = "Source wave contains less than 2 samples, resampling impossible - ignoring";
  EXPECT_EQ(getString("/wave/input/statusstring"), refusal);
  EXPECT_TRUE(log.contains("precompensationAdvisor: " + refusal));
  EXPECT_EQ(wave("/wave/output/initialwave").x, resampled.x) << "the previous wave stays";
  setInt("/wave/input/source", 0);
  // The step of source 0 leaves the text alone, so a status can describe an earlier manual vector.
  EXPECT_EQ(getString("/wave/input/statusstring"), refusal) << "kept when the source changes";
}

// Walks one connection through a good load, a corrected index, a series of bad descriptors, a
// reload and a core without vector data. The steps build on each other: each checks that the wave
// left by the one before is still there or has been replaced.
TEST_F(PrecompAdvisorEndToEnd, AwgWaveformsFollowTheDescriptors) {
  testing::CapturedLog log;
  // Two channels share a core, so index 3 means core 3 / 2 = 1 and channel 3 % 2 = 1. The indices
  // and the source are set before the device, so the first load already aims at the right
  // waveform.
  setInt("/wave/input/awgindex", 3);  // core 1, channel 1
  setInt("/wave/input/waveindex", 1);
  setInt("/wave/input/source", 2);
  // The tree holds the device in lower case; the name is accepted in capitals as well.
  setString("/device", "DEV8000");
  ASSERT_TRUE(waitFor([&] { return getDouble("/samplingfreq") == kDeviceFs; }))
      << "the device's sample clock";
  // The node holds 900 words at 3 words a sample, which makes 300 samples.
  ASSERT_TRUE(waitFor([&] { return initialX().size() == 300; }));
  const Wave loaded = wave("/wave/output/initialwave");
  for (std::size_t i = 0; i < 300; ++i) {
    // Channel 1 is the second word of each group of three, and 32767 is the full scale that maps
    // to 1.0.
    ASSERT_EQ(loaded.x[i], double(3 * i + 1) / 32767.0) << "words 1, 4, 7, ...";
    ASSERT_EQ(loaded.grid[i], double(i) / kDeviceFs);
  }
  EXPECT_EQ(getInt("/wave/input/length"), 300);
  EXPECT_GT(getDouble("/exponentials/0/timeconstant"), 1e-6) << "re-realised for the new rate";

  // An index beyond the list picks the last waveform: 10^5 samples, read in
  // several blocks.
  setInt("/wave/input/waveindex", 5);
  // The list has positions 0 to 2, so 5 is corrected to 2 and the parameter itself shows the
  // correction.
  ASSERT_TRUE(waitFor([&] { return getInt("/wave/input/waveindex") == 2; }));
  ASSERT_TRUE(waitFor([&] { return initialX().size() == 100000; }));
  const std::vector<double> big = initialX();
  // The waveform has one channel although channel 1 is selected, and its words are then read
  // without a stride. Word 65536 is 5536 and word 99999 is 9999, which checks samples far into the
  // data and at its end.
  EXPECT_EQ(big[65536], double(65536 % 30000) / 32767.0);
  EXPECT_EQ(big[99999], double(99999 % 30000) / 32767.0);

  // Malformed descriptors are logged; the wave and results stay.
  struct Bad {
    std::string json;
    std::string logged;
  } bad[] = {
      {"{nope", "Error parsing JSON: ({nope) in precompensationAdvisor. Message: "},
      {R"({"waveforms":[]})", "No AWG waves on the device."},
      {R"({"other":1})", "the descriptors hold no \"waveforms\""},
      {R"({"waveforms":[{"length":"1","marker_bits":"0"}]})", "the waveform has no \"channels\""},
      {R"({"waveforms":[{"channels":"two","length":"1","marker_bits":"0"}]})",
       "is not an unsigned number: two"},
      {R"({"waveforms":[{"channels":"1","length":"10000001","marker_bits":"0"}]})",
       "AWG wave is too long to be loaded into Precompensation Advisor. Length: 10000001. Maximum allowed: "
       "10000000"},
  };
  // Waiting for each message before publishing the next text ties the message to its cause. The
  // log is searched as a whole, so the expected texts must differ from one another.
  for (const Bad& b : bad) {
    publishDescriptors(b.json);
    EXPECT_TRUE(waitFor([&] { return log.contains(b.logged); })) << b.logged;
  }
  publishDescriptors(R"({"waveforms":[)" + descriptor("0", "10", "0") + "]}");
  // A waveform without channels is looked for in the status text instead of the log.
  ASSERT_TRUE(waitFor(
      [&] { return getString("/wave/input/statusstring").find("no channels") != std::string::npos; }));
  EXPECT_EQ(initialX(), big);
  // The index is corrected from the list alone, even though the waveform it now points to was
  // refused.
  EXPECT_EQ(getInt("/wave/input/waveindex"), 0) << "corrected to the one waveform";

  // An update that lists a changed waveform loads it again.
  server_->tree().setVector("/dev8000/awgs/1/waveform/waves/0", 1, std::vector<uint8_t>(800, 0));
  publishDescriptors(R"({"waveforms":[)" + descriptor("1", "400", "0") + "]}");
  ASSERT_TRUE(waitFor([&] { return initialX() == std::vector<double>(400, 0.0); }));

  // Core 2's descriptors are no vector data: logged, nothing loaded.
  // Choosing another core asks for its descriptors at once.
  setInt("/wave/input/awgindex", 4);
  EXPECT_TRUE(waitFor([&] { return log.contains("the node holds no vector data"); }));
  EXPECT_EQ(initialX(), std::vector<double>(400, 0.0));
}

// Until the waveform of source 2 is loaded the waves are those of the source
// before; the status says why, never the "OK" of that other source.
TEST_F(PrecompAdvisorEndToEnd, AnAwgWaveThatCannotBeLoadedIsNoGoodWave) {
  set("/wave/input/samplingfreq", 1e9);
  ASSERT_EQ(setVector("/wave/input/inputvector", std::vector<double>(1001, 0.5), OX_VECTOR_ELEMENT_DOUBLE),
            OX_SUCCESS);
  setInt("/wave/input/source", 3);
  ASSERT_EQ(getString("/wave/input/statusstring"), "OK");
  const std::vector<double> manual = initialX();

  setInt("/wave/input/source", 2);
  // With no device there is nothing to wait for, so the reason is there on the next read.
  EXPECT_EQ(getString("/wave/input/statusstring"), "No device set, no AWG wave to load - ignoring");
  // Core 2's descriptors are a plain text.
  setInt("/wave/input/awgindex", 4);
  // The device comes after the index, so the first request already goes to core 2 and not to core
  // 0.
  setString("/device", "dev8000");
  // The text changes when the server's answer arrives, hence the polling; on a failure the caller
  // prints the status last seen.
  const auto statusBecomes = [&](const std::string& text) {
    return waitFor([&] { return getString("/wave/input/statusstring") == text; });
  };
  EXPECT_TRUE(statusBecomes("AWG waveform descriptors refused: the node holds no vector data - ignoring"))
      << getString("/wave/input/statusstring");
  EXPECT_EQ(initialX(), manual) << "the manual wave stays";

  // Index 2 is channel 0 of core 1. The "OK" must now come from the AWG load, since the status
  // before it was a refusal.
  setInt("/wave/input/awgindex", 2);
  ASSERT_TRUE(statusBecomes("OK")) << getString("/wave/input/statusstring");
  const std::vector<double> loaded = initialX();
  EXPECT_EQ(loaded.size(), 600u) << "core 1's first waveform";

  // Core 0 publishes no descriptors: the request fails once, the status
  // stays.
  ASSERT_EQ(oxAPIModSetIntegerData(handle_, module_, "/wave/input/awgindex", 0), OX_SUCCESS);
  int64_t ignored = 0;
  // The set has already returned success; the failed request for core 0 is reported by this read.
  // The reads after it succeed again, because the error is delivered once.
  EXPECT_EQ(oxAPIModGetInteger(handle_, module_, "/wave/input/awgindex", &ignored), OX_WARNING_NOTFOUND);
  EXPECT_EQ(getString("/wave/input/statusstring"),
            "Cannot read the AWG waveform descriptors /dev8000/awgs/0/waveform/descriptors - ignoring");
  EXPECT_EQ(initialX(), loaded);
}

// A bad name must leave the previous device working, so the test loads a waveform first, sends the
// bad name and then publishes an update for the old device.
TEST_F(PrecompAdvisorEndToEnd, DeviceThatIsNoDeviceNameIsRefused) {
  setInt("/wave/input/awgindex", 2);
  setInt("/wave/input/source", 2);
  setString("/device", "dev8000");
  // Waits until the first load is through, so the later change to 300 samples can come from
  // nothing but the update.
  ASSERT_TRUE(waitFor([&] { return initialX().size() == 600; }));
  ASSERT_EQ(oxAPIModSetString(handle_, module_, "/device", "*"), OX_SUCCESS);
  int64_t ignored = 0;
  // The set above reported success; the refusal arrives here, with an unrelated read.
  EXPECT_NE(oxAPIModGetInteger(handle_, module_, "/wave/input/source", &ignored), OX_SUCCESS);
  EXPECT_NE(lastError().find("is not a device name"), std::string::npos) << lastError();
  // The subscriptions of dev8000 stay: an update still loads.
  publishDescriptors(R"({"waveforms":[)" + descriptor("2", "250", "0") + "," + descriptor("1", "600", "0") +
                     "]}");
  // The sample count follows from the data, 600 words / 2 channels = 300, and not from the
  // declared length of 250.
  EXPECT_TRUE(waitFor([&] { return initialX().size() == 300; })) << "two channels of 600 words, no marker";
}

}  // namespace
}  // namespace orvex::precomp
