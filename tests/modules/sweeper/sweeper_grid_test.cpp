// Sweep grids against numpy, the four scan orders, the multiband band table
// and the node settings of each grid point.

#include "modules/sweeper/sweeper_grid.hpp"
#include "support/thrown.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace orvex::testing {
namespace {

using namespace detail;

// Each data line holds a kind, the count, start and stop, then the expected values. A kind other
// than "linear" is taken as logarithmic.
TEST(SweepGrid, LinearAndLogarithmicGridsMatchNumpy) {
  std::ifstream in(std::string(OX_TEST_DATA_DIR) + "/modules/sweeper/grids.txt");
  std::string line;
  int lines = 0;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string kind, start, stop;
    uint64_t n = 0;
    words >> kind >> n >> start >> stop;
    const auto grid = kind == "linear" ? makeLinearGrid(n, std::stod(start), std::stod(stop))
                                       : makeLogarithmicGrid(n, std::stod(start), std::stod(stop));
    // Must stop the test here: the loop below indexes the grid up to n. The line is cut to 40
    // characters because it carries the whole grid.
    ASSERT_EQ(grid.size(), n) << line.substr(0, 40);
    for (uint64_t i = 0; i < n; ++i) {
      std::string word;
      words >> word;
      const double expected = std::stod(word);
      // The tolerance is relative with a floor: an expected 1000 allows 1e-9, while an expected 0
      // still allows 1e-24 instead of demanding equality.
      EXPECT_NEAR(grid[i], expected, 1e-12 * std::max(std::fabs(expected), 1e-12))
          << kind << " " << n << " #" << i;
    }
    ++lines;
  }
  // Without this count a data file that cannot be opened would pass, since the loop would not run
  // once. Change it together with the number of lines in the file.
  EXPECT_EQ(lines, 10);
}

TEST(SweepGrid, EdgeCasesAndRefusals) {
  EXPECT_EQ(makeLinearGrid(5, 0, 1), (std::vector<double>{0, 0.25, 0.5, 0.75, 1}));
  EXPECT_EQ(makeLinearGrid(3, 10, 0), (std::vector<double>{10, 5, 0}));
  // Zero has no logarithm, so the grid starts at 1e-15 instead. From there to 1e3 is 18 decades in
  // three steps, so neighbours lie six decades apart.
  const auto fromZero = makeLogarithmicGrid(4, 0, 1000);
  EXPECT_DOUBLE_EQ(fromZero[0], 1e-15);
  EXPECT_DOUBLE_EQ(fromZero[1], 1e-9);
  EXPECT_DOUBLE_EQ(fromZero[2], 1e-3);
  EXPECT_DOUBLE_EQ(fromZero[3], 1000);
  EXPECT_THAT(
      thrownBy([] { makeLogarithmicGrid(3, -1, 100); }),
      Threw<OXAPIException>(OX_ERROR_GENERAL, "For negative grid values only linear sweeps are supported."));
  EXPECT_THAT(
      thrownBy([] { makeLogarithmicGrid(3, 1, -100); }),
      Threw<OXAPIException>(OX_ERROR_GENERAL, "For negative grid values only linear sweeps are supported."));
  // With fewer than two samples there is no step between start and stop, so both grid makers
  // refuse the count.
  for (uint64_t n : {0, 1}) {
    EXPECT_THAT(thrownBy([&] { makeLinearGrid(n, 0, 1); }),
                Threw<OXAPIException>(OX_ERROR_GENERAL, "At least two samples must be recorded in a sweep."));
    EXPECT_THAT(thrownBy([&] { makeLogarithmicGrid(n, 1, 2); }),
                Threw<OXAPIException>(OX_ERROR_GENERAL, "At least two samples must be recorded in a sweep."));
  }
}

// Values equal to their own positions, so that a reordered grid reads directly as the order of
// visits.
std::vector<double> indices(std::size_t n) {
  std::vector<double> g(n);
  for (std::size_t i = 0; i < n; ++i) g[i] = double(i);
  return g;
}

TEST(ScanOrder, FourOrders) {
  using V = std::vector<double>;
  // Both ends come first, then midpoints level by level, rounded down: 3 halves 0..6, 1 halves
  // 0..3, 4 halves 3..6, and 2 and 5 fill what is left.
  EXPECT_EQ(binaryScanOrder(indices(7)), (V{0, 6, 3, 1, 4, 2, 5}));
  EXPECT_EQ(binaryScanOrder(indices(3)), (V{0, 2, 1}));
  EXPECT_EQ(binaryScanOrder(indices(4)), (V{0, 3, 1, 2}));
  EXPECT_EQ(binaryScanOrder(indices(2)), (V{0, 1}));
  EXPECT_EQ(binaryScanOrder(V{}), V{});
  // Every point exactly once, for many sizes.
  for (std::size_t n = 3; n < 200; ++n) {
    // Sorting takes the order out of the comparison, so a lost or repeated index shows up as a
    // difference.
    auto order = binaryScanOrder(indices(n));
    std::sort(order.begin(), order.end());
    EXPECT_EQ(order, indices(n)) << n;
  }
  EXPECT_EQ(bidirectionalScanOrder(V{5}), V{5});
  // The way back leaves out the turning point, so n points become 2n - 1: two give three, three
  // give five.
  EXPECT_EQ(bidirectionalScanOrder(indices(2)), (V{0, 1, 0}));
  EXPECT_EQ(bidirectionalScanOrder(indices(3)), (V{0, 1, 2, 1, 0}));
  EXPECT_EQ(reverseScanOrder(indices(3)), (V{2, 1, 0}));
}

TEST(MultibandBands, TheTableFollowsItsRule) {
  const auto& bands = multibandFrequencyBands();
  // The checks below index up to band 74, so a shorter table must end the test here.
  ASSERT_EQ(bands.size(), 75u);
  EXPECT_EQ(bands.front().upperLimit, 800e6);
  // Centre 0 means no shift: a frequency in this band is its own offset.
  EXPECT_EQ(bands.front().centerFrequency, 0);
  for (std::size_t i = 1; i < bands.size(); ++i) {
    EXPECT_EQ(bands[i].lowerLimit, bands[i - 1].upperLimit) << i;  // no gap, no overlap
    EXPECT_LT(bands[i].lowerLimit, bands[i].upperLimit) << i;
  }
  // Lower range: centres above the band; upper range: centres below it.
  EXPECT_EQ(bands[1].upperLimit, 990e6);
  EXPECT_EQ(bands[1].centerFrequency, 1e9);
  // Around here the centre jumps from above the band to below it: band 14 ends at 2.2e9 with
  // centre 2.3e9, band 15 ends at 2.3e9 with centre 2.1e9. So 2.2e9 gets offset -1e8, but 2.25e9
  // gets +1.5e8.
  EXPECT_EQ(bands[13].lowerLimit, 2.09e9);
  EXPECT_EQ(bands[13].centerFrequency, 2.2e9);
  EXPECT_EQ(bands[14].upperLimit, 2.2e9);
  EXPECT_EQ(bands[14].centerFrequency, 2.3e9);
  EXPECT_EQ(bands[15].upperLimit, 2.3e9);
  EXPECT_EQ(bands[15].centerFrequency, 2.1e9);
  EXPECT_EQ(bands[73].lowerLimit, 8.0e9);
  EXPECT_EQ(bands[73].centerFrequency, 7.9e9);
  EXPECT_EQ(bands[74].upperLimit, 8500000000.001);
  EXPECT_EQ(bands[74].centerFrequency, 8e9);
  for (const auto& b : bands) {
    // The first band reaches 800 MHz from its centre 0, so the 500 MHz limit does not apply to it.
    if (b.centerFrequency == 0) continue;
    // The extra 1 Hz is needed by the last band, whose upper limit lies 500000000.001 Hz from its
    // centre.
    EXPECT_LE(std::fabs(b.lowerLimit - b.centerFrequency), 500e6 + 1) << b.lowerLimit;
    EXPECT_LE(std::fabs(b.upperLimit - b.centerFrequency), 500e6 + 1) << b.upperLimit;
  }
}

TEST(MultibandBands, SplitsAtTheBoundariesAndRefusalBeyondTheTable) {
  const auto& bands = multibandFrequencyBands();
  // An upper limit belongs to its own band: 800e6 keeps centre 0, while 1 Hz more moves to centre
  // 1e9 with offset -2e8 + 1. The negative value goes to the first band, and the last value is the
  // table's very end.
  const std::vector<double> values{5e8, 800e6, 800e6 + 1, 1e9, 2.2e9, 2.25e9, 8.3e9, -5, 8500000000.001};
  const std::vector<std::pair<double, double>> expected{{0, 5e8},      {0, 800e6},    {1e9, -2e8 + 1},
                                                        {1.1e9, -1e8}, {2.3e9, -1e8}, {2.1e9, 1.5e8},
                                                        {8e9, 3e8},    {0, -5},       {8e9, 500000000.001}};
  const auto splits = splitFrequencies(values, bands);
  ASSERT_EQ(splits.size(), values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    EXPECT_EQ(splits[i].centerFrequency, expected[i].first) << values[i];
    // The centre tells which band was chosen and must be exact. The offset is a difference of
    // large doubles, about 1e-6 apart near 8.5e9, so it gets a tolerance.
    EXPECT_NEAR(splits[i].offsetFrequency, expected[i].second, 1e-3) << values[i];
  }
  // Beyond the last band there is no centre: the grid is refused whole.
  EXPECT_THAT(thrownBy([&] {
                splitFrequencies({1e9, 8500000000.002}, bands);
              }),
              Threw<OXAPIException>(OX_ERROR_GENERAL,
                                    "The multiband frequency 8500000000.002 Hz lies outside the frequency "
                                    "bands (0 to 8500000000.001 Hz)."));
  EXPECT_THAT(thrownBy([&] {
                makeGridPointSettings({1e9, 9e9}, "/dev8/multiband/sigins/0/oscs/0", bands);
              }),
              Threw<OXAPIException>(OX_ERROR_GENERAL,
                                    "The multiband frequency 9000000000 Hz lies outside the frequency bands "
                                    "(0 to 8500000000.001 Hz)."));
  EXPECT_THAT(
      thrownBy([&] { splitFrequencies({std::nan("")}, bands); }),
      Threw<OXAPIException>(
          OX_ERROR_GENERAL,
          "The multiband frequency nan Hz lies outside the frequency bands (0 to 8500000000.001 Hz)."));
}

// Writes the settings of one point in their order as "path=value ", with an "i" before integers,
// so one string comparison covers paths, order, types and values.
std::string describe(const GridPointSettings& point) {
  std::string text;
  for (const auto& s : point) {
    text += s.path.text() + "=";
    // A new stream prints six significant digits, so values that differ only beyond those look the
    // same.
    std::ostringstream v;
    if (s.value.index() == 0) {
      v << "i" << std::get<int64_t>(s.value);
    } else {
      v << std::get<double>(s.value);
    }
    text += v.str() + " ";
  }
  return text;
}

TEST(GridPointSettings, OrdinaryAndMultibandNodes) {
  // The device prefix of the grid node is dropped: the setting's path is relative to the device.
  const auto plain = makeGridPointSettings({1.0, 2.0}, "/dev1234/oscs/0/freq", multibandFrequencyBands());
  ASSERT_EQ(plain.size(), 2u);
  EXPECT_EQ(describe(plain[1]), "oscs/0/freq=2 ");
  EXPECT_EQ(plain[1][0].value.index(), 1u);

  // The path and centre nodes are written only for the first point and where the centre changes.
  // Point 1 keeps centre 0 and writes just its offset; point 2 moves to 5e9 and switches path and
  // synthesizer before the oscillator; point 4 returns to centre 0, which needs no synthesizer
  // setting.
  const auto multi = makeMultibandGridPointSettings({{0, 1e6}, {0, 2e6}, {5e9, 1e8}, {5e9, 2e8}, {0, 3e6}},
                                                    "multiband/sigins/1/oscs/0");
  ASSERT_EQ(multi.size(), 5u);
  EXPECT_EQ(describe(multi[0]), "sigouts/1/rfpath=i0 sigins/1/rfpath=i0 oscs/0/freq=1e+06 ");
  EXPECT_EQ(describe(multi[1]), "oscs/0/freq=2e+06 ");
  EXPECT_EQ(describe(multi[2]),
            "sigouts/1/rfpath=i1 sigins/1/rfpath=i1 synthesizers/1/centerfreq=5e+09 "
            "oscs/0/freq=1e+08 ");
  EXPECT_EQ(describe(multi[3]), "oscs/0/freq=2e+08 ");
  EXPECT_EQ(describe(multi[4]), "sigouts/1/rfpath=i0 sigins/1/rfpath=i0 oscs/0/freq=3e+06 ");

  // The channel index 2 is carried over to sigouts and synthesizers, while oscillator 3 stays as
  // given. 1e9 lies above the 990e6 limit of band 1, hence centre 1.1e9 and offset -1e8.
  const auto startOnRf =
      makeGridPointSettings({1e9, 1.0e9 + 5}, "multiband/sigins/2/oscs/3", multibandFrequencyBands());
  EXPECT_EQ(describe(startOnRf[0]),
            "sigouts/2/rfpath=i1 sigins/2/rfpath=i1 synthesizers/2/centerfreq=1.1e+09 oscs/3/freq=-1e+08 ");
  // The offset is really -99999995; describe() rounds it to six digits.
  EXPECT_EQ(describe(startOnRf[1]), "oscs/3/freq=-1e+08 ");
}

}  // namespace
}  // namespace orvex::testing
