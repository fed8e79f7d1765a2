// The grid point writer on the simulated server: the settings of each point
// in order, with their value types, and the published index.

#include "modules/sweeper/trq/grid_point_writer.hpp"
#include "support/thrown.hpp"
#include "trq_loopback.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace orvex::testing {
namespace {

struct GridPointWriterTest : ::testing::Test, TrqLoopback {
  std::vector<uint64_t> seen;
  boost::signals2::scoped_connection observer =
      parameters.connectGridPointIndex([this](uint64_t i) { seen.push_back(i); });
};

TEST_F(GridPointWriterTest, MultibandPointsInOrderWithTheirTypesThenTheCount) {
  constParameters.gridPoints = {5e8, 5.1e9};
  constParameters.gridPointSettings = makeMultibandGridPointSettings(
      {FrequencySplit{0, 5e8}, FrequencySplit{5e9, 1e8}}, "multiband/sigins/1/oscs/0");

  GridPointWriter writer(*session, constParameters, parameters);
  EXPECT_EQ(takeRecord(), (std::vector<std::string>{"setint /dev1234/sigouts/1/rfpath 0",
                                                    "setint /dev1234/sigins/1/rfpath 0",
                                                    "set /dev1234/oscs/0/freq 500000000"}));
  EXPECT_EQ(seen, (std::vector<uint64_t>{0}));

  writer.advanceGridPoint();
  EXPECT_EQ(takeRecord(),
            (std::vector<std::string>{
                "setint /dev1234/sigouts/1/rfpath 1", "setint /dev1234/sigins/1/rfpath 1",
                "set /dev1234/synthesizers/1/centerfreq 5000000000", "set /dev1234/oscs/0/freq 100000000"}));
  EXPECT_EQ(server.tree().get("/dev1234/synthesizers/1/centerfreq")->d, 5e9);

  writer.advanceGridPoint();
  EXPECT_TRUE(takeRecord().empty()) << "past the last point nothing is written";
  EXPECT_EQ(seen, (std::vector<uint64_t>{0, 1, 2}));
  EXPECT_EQ(parameters.gridPointIndex(), 2u);

  // Past the end there is no point to write: refused, the index stays.
  EXPECT_THROW(writer.advanceGridPoint(), std::out_of_range);
  EXPECT_EQ(parameters.gridPointIndex(), 2u);
  EXPECT_TRUE(takeRecord().empty());
}

TEST_F(GridPointWriterTest, AFailingWriteKeepsTheIndexAndWhatWasWrittenBefore) {
  constParameters.gridPoints = {1e6, 2e6};
  constParameters.gridPointSettings = {
      {NodeSetting{RelativeNodePath("oscs/0/freq"), 1e6}},
      {NodeSetting{RelativeNodePath("oscs/1/freq"), 2e6}, NodeSetting{RelativeNodePath("oscs/99/freq"), 3e6}},
  };
  GridPointWriter writer(*session, constParameters, parameters);
  takeRecord();
  EXPECT_THAT(thrownBy<OXException>([&] { writer.advanceGridPoint(); }),
              Threw<ApiNotFoundException>(::testing::HasSubstr("/dev1234/oscs/99/freq")));
  EXPECT_EQ(parameters.gridPointIndex(), 0u);
  EXPECT_EQ(seen, (std::vector<uint64_t>{0}));
  EXPECT_EQ(server.tree().get("/dev1234/oscs/1/freq")->d, 2e6);
}

}  // namespace
}  // namespace orvex::testing
