// The automatic bandwidth: the spacing limits and the suppression time
// constant against numpy's fixtures, and the automatic mode driven by the
// grid point writer on the simulated lock-ins (plan reads, per-point
// writes, published properties).

#include "modules/sweeper/trq/auto_bandwidth.hpp"
#include "modules/sweeper/trq/demodulators_mastermind.hpp"
#include "modules/sweeper/trq/grid_point_writer.hpp"
#include "support/thrown.hpp"
#include "trq_loopback.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

namespace orvex::testing {
namespace {

using namespace detail;

using detail::DemodulatorsMastermind;
using detail::spacingLimits;
using detail::suppressionTimeConstant;

// Stands for "no limit". It is assigned and compared as an exact value, never as the result of
// arithmetic.
constexpr double kUnlimited = std::numeric_limits<double>::max();

// One spacing record of the fixture. x and limits run in parallel: limits[i] belongs to grid point
// x[i].
struct SpacingCase {
  std::string name;
  std::vector<double> x;
  std::vector<double> limits;
};

// One sweep record of the fixture. fo, tc and bandwidth run in parallel with one entry per grid
// point, and a centre of 0 makes the sweep test use the WNBLI.
struct SweepCase {
  std::string name;
  int64_t harmonic = 0;
  double centre = 0;
  int64_t order = 0;
  double suppression = 0;
  double maxBandwidth = 0;
  double minTc = 0;
  double maxTc = 0;
  std::vector<double> fo, tc, bandwidth;
};

struct Golden {
  std::vector<SpacingCase> spacing;
  std::vector<SweepCase> sweeps;
};

// The fixture spells the unlimited value as the word max, which std::stod would reject with an
// exception.
double number(const std::string& text) { return text == "max" ? kUnlimited : std::stod(text); }

// Parsed on the first call and kept for the whole run, so the tests share one copy. If the file
// does not open, both lists stay empty and the record count asserted in AgainstNumpy fails.
const Golden& golden() {
  static const Golden g = [] {
    Golden result;
    std::ifstream in(std::string(OX_TEST_DATA_DIR) + "/modules/sweeper/trq/auto_bandwidth.txt");
    std::string kind;
    // Records are separated by whitespace alone, so line breaks carry no meaning. The count n in
    // each header decides how many rows are consumed; a wrong count would make the next kind be
    // read from the middle of a record.
    while (in >> kind) {
      std::size_t n = 0;
      if (kind == "spacing") {
        SpacingCase c;
        in >> c.name >> n;
        for (std::size_t i = 0; i < n; ++i) {
          std::string x, limit;
          in >> x >> limit;
          c.x.push_back(number(x));
          c.limits.push_back(number(limit));
        }
        result.spacing.push_back(c);
      } else {
        SweepCase c;
        in >> c.name >> n >> c.harmonic >> c.centre >> c.order >> c.suppression >> c.maxBandwidth >>
            c.minTc >> c.maxTc;
        for (std::size_t i = 0; i < n; ++i) {
          // Sweep rows go straight into doubles, so the word max is understood in spacing records
          // only.
          double fo = 0, tc = 0, bw = 0;
          in >> fo >> tc >> bw;
          c.fo.push_back(fo);
          c.tc.push_back(tc);
          c.bandwidth.push_back(bw);
        }
        result.sweeps.push_back(c);
      }
    }
    return result;
  }();
  return g;
}

// The tolerance is relative: an expected 1e6 allows a deviation of 1e-6, and an expected 0 must
// match exactly. The unlimited value is compared exactly, since 1e-12 of the largest double would
// still be about 1.8e296 and let wildly wrong limits through.
void expectClose(double actual, double expected, const std::string& what) {
  if (expected == kUnlimited) {
    EXPECT_EQ(actual, kUnlimited) << what;
  } else {
    EXPECT_NEAR(actual, expected, 1e-12 * std::fabs(expected)) << what;
  }
}

TEST(SpacingLimits, AgainstNumpy) {
  ASSERT_EQ(golden().spacing.size(), 5u);
  for (const SpacingCase& c : golden().spacing) {
    const std::vector<double> limits = spacingLimits(c.x);
    // Must be an ASSERT: the loop below indexes the fixture's limits, which are as long as c.x,
    // with the size of the result.
    ASSERT_EQ(limits.size(), c.x.size()) << c.name;
    for (std::size_t i = 0; i < limits.size(); ++i)
      expectClose(limits[i], c.limits[i], c.name + " " + std::to_string(i));
  }
  // The gaps are 1 and 10. The first two points get half of the small gap, 0.5. The last gets 9.5,
  // the gap of 10 less the 0.5 of its neighbour, and not half the gap.
  EXPECT_EQ(spacingLimits({1000, 1001, 1011}), (std::vector<double>{0.5, 0.5, 9.5}));
  EXPECT_TRUE(spacingLimits({}).empty());
  EXPECT_EQ(spacingLimits({5e6}), (std::vector<double>{kUnlimited}));
  // The next double above 5e6, about 1e-9 away. Points this close must count as one, otherwise the
  // limits would shrink to the rounding distance.
  const double near = std::nextafter(5e6, 1e7);
  EXPECT_EQ(spacingLimits({5e6, near, 5e6}), (std::vector<double>{kUnlimited, kUnlimited, kUnlimited}))
      << "one group without neighbours";
}

TEST(SuppressionTimeConstant, DampsTheOscillatorWithinTheDeviceRange) {
  // Suppression 60 at order 4 gives 10^(60 / (10 * 4)) = 10^1.5, about 31.62. The root of 30.62 is
  // 5.53, and divided by 2 pi 1e6 this is about 8.81e-7 s.
  const double t = std::sqrt(std::pow(10.0, 1.5) - 1) / (2 * M_PI * 1e6);
  EXPECT_NEAR(t, 8.81e-7, 0.005e-7);
  EXPECT_DOUBLE_EQ(suppressionTimeConstant(1e6, 60, 4, 1e-9, 1), t);
  // 8.81e-7 lies below the lower bound of 1e-6 and is raised to it; on the next line it lies above
  // the upper bound of 1e-7 and is cut down to it.
  EXPECT_EQ(suppressionTimeConstant(1e6, 60, 4, 1e-6, 1), 1e-6);
  EXPECT_EQ(suppressionTimeConstant(1e6, 60, 4, 1e-9, 1e-7), 1e-7);
  // The formula yields -8.81e-7 here, which the lower bound turns into 1e-9. Taking the absolute
  // value first would give 8.81e-7 instead.
  EXPECT_EQ(suppressionTimeConstant(-1e6, 60, 4, 1e-9, 1), 1e-9) << "a negative frequency keeps its sign";
}

// The control and the grid point writers work on the same constParameters and parameters from
// TrqLoopback. As a base class it is constructed before the control, which needs its session.
struct AutoModeTest : ::testing::Test, TrqLoopback {
  DemodulatorsMastermind control{*session, constParameters, parameters};

  // A plain sweep of oscillator `oscillator`.
  void oscillatorGrid(const std::vector<double>& values, int oscillator = 1) {
    // gridPoints and gridPointSettings must stay the same length, one list of settings per point.
    // Clearing first lets a test call this again for another sweep.
    constParameters.gridPoints = values;
    constParameters.gridPointSettings.clear();
    for (double v : values) {
      constParameters.gridPointSettings.push_back(
          {NodeSetting{RelativeNodePath("oscs/" + std::to_string(oscillator) + "/freq"), v}});
    }
  }
  // Call this before constructing a GridPointWriter, because the constructor reads both nodes
  // while planning.
  void selectOscillator(const std::string& device, int demod, int oscillator, int64_t harmonic) {
    const std::string d = "/" + device + "/demods/" + std::to_string(demod) + "/";
    server.tree().setInteger(d + "oscselect", oscillator);
    server.tree().setInteger(d + "harmonic", harmonic);
  }
  const DemodulatorProperties& properties(const std::string& device, uint64_t index) {
    return parameters.demodulatorProperties().at(
        DemodulatorKey{DeviceSerial(device), DemodulatorIndex(index)});
  }
  // The trailing space matters: a set entry has a value after the path, while a get entry ends
  // with it and is not counted. The leading slash keeps mintimeconstant and maxtimeconstant out.
  std::size_t timeConstantWrites(const std::vector<std::string>& record) {
    std::size_t n = 0;
    for (const std::string& e : record) n += e.find("/timeconstant ") != std::string::npos ? 1 : 0;
    return n;
  }
};

TEST_F(AutoModeTest, SweepsAgainstNumpy) {
  for (const SweepCase& c : golden().sweeps) {
    SCOPED_TRACE(c.name);
    // The first sweep with a centre frequency on the TRQLI, the other on the
    // WNBLI, whose centre frequency is not read.
    const std::string device = c.centre != 0 ? "dev1234" : "dev2345";
    constParameters.device = device;
    constParameters.deviceType = DeviceType(c.centre != 0 ? "TRQLI" : "WNBLI", std::vector<std::string>{});
    // The WNBLI gets 1e9 as a decoy: if it were used, the results would miss the fixture.
    server.tree().setDouble("/" + device + "/synthesizers/0/centerfreq", c.centre != 0 ? c.centre : 1e9);
    server.tree().setDouble("/" + device + "/system/properties/mintimeconstant", c.minTc);
    server.tree().setDouble("/" + device + "/system/properties/maxtimeconstant", c.maxTc);
    selectOscillator(device, 0, 1, c.harmonic);
    // All cases share one fixture object, so the control and, further down, the grid point index
    // are reset for each of them.
    control.clear();
    control.onSubscribe(DeviceSerial(device), DemodulatorIndex(0));
    control.setOrder(c.order);
    control.setOmegaSuppression(c.suppression);
    control.setMaxBandwidth(c.maxBandwidth);
    control.setMode(2);
    oscillatorGrid(c.fo);
    parameters.resetGridPointIndex();

    // The constructor already applies the first point, so the loop checks before it advances.
    GridPointWriter writer(*session, constParameters, parameters);
    for (std::size_t i = 0; i < c.fo.size(); ++i) {
      const std::string at = "point " + std::to_string(i);
      expectClose(properties(device, 0).timeConstant, c.tc[i], at);
      expectClose(properties(device, 0).bandwidth, c.bandwidth[i], at);
      EXPECT_EQ(properties(device, 0).order, c.order);
      expectClose(server.tree().get("/" + device + "/demods/0/timeconstant")->d, c.tc[i],
                  at + " on the device");
      writer.advanceGridPoint();
    }
  }
}

TEST_F(AutoModeTest, ReadsAndWritesInPlanOrderAndWritesOnlyChanges) {
  selectOscillator("dev1234", 0, 1, 1);
  control.onSubscribe(DeviceSerial("dev1234"), DemodulatorIndex(0));
  control.setOrder(4);
  // Evenly spaced: every point gets the same limit, so the same time constant.
  oscillatorGrid({1e6, 1.001e6, 1.002e6, 1.003e6});
  takeRecord();
  GridPointWriter writer(*session, constParameters, parameters);
  const std::vector<std::string> record = takeRecord();
  // Guards the iterator range and record[9] below.
  ASSERT_EQ(record.size(), 10u);
  const std::vector<std::string> expected = {
      "set /dev1234/oscs/1/freq 1000000",
      "get /dev1234/system/properties/mintimeconstant",
      "get /dev1234/system/properties/maxtimeconstant",
      "get /dev1234/demods/0/harmonic",
      "get /dev1234/demods/0/oscselect",
      "get /dev1234/demods/0/adcselect",
      "get /dev1234/oscs/1/freq",
      "get /dev1234/synthesizers/0/centerfreq",
      "setint /dev1234/demods/0/order 4",
  };
  // The time constant is a computed number, so the last entry is checked only by its prefix.
  EXPECT_EQ(std::vector<std::string>(record.begin(), record.begin() + 9), expected);
  EXPECT_EQ(record[9].rfind("set /dev1234/demods/0/timeconstant ", 0), 0u) << record[9];

  for (int i = 0; i < 3; ++i) writer.advanceGridPoint();
  EXPECT_EQ(takeRecord(),
            (std::vector<std::string>{"set /dev1234/oscs/1/freq 1001000", "set /dev1234/oscs/1/freq 1002000",
                                      "set /dev1234/oscs/1/freq 1003000"}));
  // The index that marks the end does nothing.
  const DemodulatorPropertiesMap last = parameters.demodulatorProperties();
  writer.advanceGridPoint();
  EXPECT_TRUE(takeRecord().empty());
  EXPECT_TRUE(nearlyEqualProperties(parameters.demodulatorProperties(), last));

  // The next sweep writes at its first point again.
  parameters.resetGridPointIndex();
  // The device still holds this time constant from the sweep before, yet a new writer sends it
  // once.
  GridPointWriter again(*session, constParameters, parameters);
  EXPECT_EQ(timeConstantWrites(takeRecord()), 1u);
}

// The suppression formula divides by the frequency, so 0 Hz gives no finite time constant and the
// value on the device takes its place.
TEST_F(AutoModeTest, ZeroOscillatorFrequencyBoundsByThePresentTimeConstant) {
  selectOscillator("dev1234", 0, 1, 1);
  control.onSubscribe(DeviceSerial("dev1234"), DemodulatorIndex(0));
  control.setBandwidthOverlap(true);
  server.tree().setDouble("/dev1234/demods/0/timeconstant", 0.02);
  oscillatorGrid({0.0, 0.0, 1e6});
  takeRecord();
  GridPointWriter writer(*session, constParameters, parameters);
  std::vector<std::string> record = takeRecord();
  EXPECT_EQ(record.back(), "get /dev1234/demods/0/timeconstant") << "read, and the same value not written";
  EXPECT_NEAR(properties("dev1234", 0).timeConstant, 0.02, 1e-15);
  // 0.49087 / (2 pi * 0.02) is about 3.906.
  EXPECT_NEAR(properties("dev1234", 0).bandwidth, 0.4908738521234052 / (2 * M_PI * 0.02), 1e-12);

  writer.advanceGridPoint();
  record = takeRecord();
  EXPECT_EQ(record.back(), "get /dev1234/demods/0/timeconstant") << "read again at every such point";
  EXPECT_EQ(timeConstantWrites(record), 0u);

  // Changed behind the writer's back. The 1 MHz point still gets its own value rather than keeping
  // 0.05.
  server.tree().setDouble("/dev1234/demods/0/timeconstant", 0.05);
  writer.advanceGridPoint();
  EXPECT_EQ(timeConstantWrites(takeRecord()), 1u) << "1 MHz needs a shorter one";
  EXPECT_LT(server.tree().get("/dev1234/demods/0/timeconstant")->d, 1e-5);
}

TEST_F(AutoModeTest, DemodulatorTwelveAndTwoDevicesArePlannedUnderTheirOwnPaths) {
  selectOscillator("dev1234", 12, 3, 1);
  selectOscillator("dev2345", 0, 3, 1);
  server.tree().setInteger("/dev1234/demods/12/adcselect", 1);
  control.onSubscribe(DeviceSerial("dev1234"), DemodulatorIndex(12));
  // A second demodulator on the same device, so that reading the device's limits per demodulator
  // would show up as a count of 2 below.
  control.onSubscribe(DeviceSerial("dev1234"), DemodulatorIndex(2));
  control.onSubscribe(DeviceSerial("dev2345"), DemodulatorIndex(0));
  oscillatorGrid({1e6, 1.01e6}, 3);
  takeRecord();
  GridPointWriter writer(*session, constParameters, parameters);
  std::vector<std::string> record = takeRecord();
  const auto has = [&](const std::string& entry) {
    return std::find(record.begin(), record.end(), entry) != record.end();
  };
  EXPECT_TRUE(has("get /dev1234/demods/12/harmonic"));
  EXPECT_TRUE(has("get /dev1234/synthesizers/1/centerfreq")) << "input 1 of demodulator 12";
  EXPECT_TRUE(has("get /dev2345/system/properties/mintimeconstant"));
  EXPECT_EQ(std::count(record.begin(), record.end(), "get /dev1234/system/properties/maxtimeconstant"), 1)
      << "once per device";
  // One write for each of the three subscribed demodulators.
  EXPECT_EQ(timeConstantWrites(record), 3u);
  EXPECT_EQ(parameters.demodulatorProperties().size(), 3u);
  EXPECT_NEAR(server.tree().get("/dev1234/demods/12/timeconstant")->d, properties("dev1234", 12).timeConstant,
              1e-18);
}

TEST_F(AutoModeTest, AnIntegerFrequencySettingFailsThePlan) {
  selectOscillator("dev1234", 0, 1, 1);
  control.onSubscribe(DeviceSerial("dev1234"), DemodulatorIndex(0));
  oscillatorGrid({1e6, 2e6});
  // The same frequency, but held as an integer in the variant, where the plan expects a double. It
  // sits at the second point, so the throw from the constructor shows that planning looks beyond
  // the first.
  constParameters.gridPointSettings[1][0].value = int64_t{2000000};
  EXPECT_THROW(GridPointWriter(*session, constParameters, parameters), std::bad_variant_access);
}

}  // namespace
}  // namespace orvex::testing
