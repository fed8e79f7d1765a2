/*
 * Exercises a spectrum wave as a set of named columns whose common length matches the sample count
 * in its header. Columns are created by the constructor, change length together through resize and
 * are read by name. An unknown name produces a log message and a substitute column instead of an
 * error.
 */
#include "oxInterface/oxCore/signals/CoreSpectrumWave.hpp"

#include "support/captured_log.hpp"
#include "support/thrown.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace orvex {
namespace {

TEST(SpectrumWave, TypeOneColumnsAndResize) {
  CoreSpectrumWave empty(1, 0);
  ASSERT_EQ(empty.signals().size(), 5u);
  // The columns exist even with no samples; they are merely empty.
  for (const auto& column : empty.signals()) EXPECT_TRUE(column.second.empty()) << column.first;

  CoreSpectrumWave w(1, 5);
  EXPECT_EQ(w.header.waveType, 1);
  EXPECT_EQ(w.header.sampleCount, 5u);
  for (std::size_t i = 0; i < 5; ++i) w.getSignal("grid")[i] = static_cast<double>(i);
  w.resize(3);
  EXPECT_EQ(w.getSignal("grid"), (std::vector<double>{0, 1, 2}));
  // Growing after the cut to 3 keeps the values 0, 1, 2 and fills the new places with NaN, so old
  // values beyond the cut do not return.
  w.resize(7);
  EXPECT_EQ(w.header.sampleCount, 7u);
  EXPECT_EQ(w.getSignal(std::string("grid"))[2], 2.0);
  EXPECT_TRUE(std::isnan(w.getSignal("grid")[6]));
  EXPECT_EQ(w.getSignal("r").size(), 7u);
  EXPECT_THAT(testing::thrownBy<OXAPIException>([] { CoreSpectrumWave(2, 10); }),
              testing::Threw<OXAPIException>("Unknown type for spectrum wave."));
}

TEST(SpectrumWave, UnknownColumnIsLoggedAndNaN) {
  testing::CapturedLog logs;
  CoreSpectrumWave w(1, 4);
  std::vector<double>& phase = w.getSignal("phase");
  EXPECT_TRUE(logs.contains("Signal 'phase' not found."));
  ASSERT_EQ(phase.size(), 4u);
  EXPECT_TRUE(std::isnan(phase[0]));
  // A repeated request returns the same substitute object, which stays out of the map of real
  // columns.
  EXPECT_EQ(&w.getSignal(std::string("phase")), &phase);
  EXPECT_EQ(w.signals().count("phase"), 0u);
}

}  // namespace
}  // namespace orvex
