/*
 * Pins the figures that getDeviceConstants returns for each supported device type, the names
 * derived from a device type or grouping, and the defaults of AWGCompilerConfig. Expected figures
 * are literals, so a deliberate change to one in the library must be made here too. Unsupported
 * types must throw, and the exception must carry the function that threw it. The tests share no
 * state and can run in any order.
 */
#include "oxAWG/oxAWGCompilerLib/DeviceConstants.hpp"
#include "support/thrown.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gtest/gtest.h>
#include <boost/exception/get_error_info.hpp>

#include <cmath>
#include <cstring>

namespace orvex::awg {
namespace {

TEST(DeviceConstants, TableColumns) {
  struct Case {
    uint32_t type;
    uint32_t bitstream, cacheSize, cacheBlock, auxA;
    int32_t clock;
    uint32_t minLength, granularity, minDigTrigger, minIndexed, counter;
    uint64_t maxWords;
    uint32_t userReg;
    double rate;
    uint32_t indexBits, oscReset, oscillators;
    uint8_t fifo, mapped, auxFlag;
  };
  // Types 1 and 4 expect identical figures, as do 16 and 32. Types 2 and 8 look alike but differ
  // in bitstream, rate, oscillator fields and two of the flags, so one row can't be copied over
  // the other.
  const Case cases[] = {
      {1, 38322, 131072, 32, 4, 4444, 16, 8, 0, 16, 0, 1024, 0, 1.8e9, 0, 0, 0, 0, 0, 0},
      {2, 68841, 1048576, 64, 4, 3333, 32, 16, 128, 32, 2, 16384, 1165, 2.4e9, 10, 5, 0, 1, 1, 1},
      {4, 38322, 131072, 32, 4, 4444, 16, 8, 0, 16, 0, 1024, 0, 1.8e9, 0, 0, 0, 0, 0, 0},
      {8, 68491, 1048576, 64, 4, 3333, 32, 16, 128, 32, 2, 16384, 1165, 2.0e9, 10, 0, 1, 0, 1, 0},
      {16, 69072, 393216, 64, 104, 3333, 32, 16, 128, 16, 2, 32768, 1165, 2.0e9, 12, 3, 8, 0, 1, 1},
      {32, 69072, 393216, 64, 104, 3333, 32, 16, 128, 16, 2, 32768, 1165, 2.0e9, 12, 3, 8, 0, 1, 1},
  };
  for (const auto& c : cases) {
    // The checks below carry no message of their own and go on after a failure; the trace adds the
    // device type to each report.
    SCOPED_TRACE(c.type);
    const DeviceConstants d = getDeviceConstants(c.type);
    EXPECT_EQ(d.deviceType, c.type);
    EXPECT_EQ(d.bitstreamVersion, c.bitstream);
    EXPECT_EQ(d.cacheSize, c.cacheSize);
    EXPECT_EQ(d.cacheBlockSize, c.cacheBlock);
    EXPECT_EQ(d.auxConstantA, c.auxA);
    EXPECT_EQ(d.sequencerClockPeriod, c.clock);
    EXPECT_EQ(d.minWaveformLength, c.minLength);
    EXPECT_EQ(d.waveformGranularity, c.granularity);
    EXPECT_EQ(d.minDigTriggerLength, c.minDigTrigger);
    EXPECT_EQ(d.minIndexedPlayLength, c.minIndexed);
    EXPECT_EQ(d.counterParam, c.counter);
    EXPECT_EQ(d.maxProgramWords, c.maxWords);
    EXPECT_EQ(d.userRegisterAddress, c.userReg);
    EXPECT_EQ(d.defaultSampleRate, c.rate);
    EXPECT_EQ(d.tableIndexBits, c.indexBits);
    EXPECT_EQ(d.oscPhaseResetParam, c.oscReset);
    EXPECT_EQ(d.oscillatorCount, c.oscillators);
    EXPECT_EQ(d.fifoRequired, c.fifo);
    EXPECT_EQ(d.waveformsMapped, c.mapped);
    EXPECT_EQ(d.auxFlag, c.auxFlag);
    // Shared by every column.
    EXPECT_EQ(d.allocationBlockSize, 4096U);
    EXPECT_EQ(d.auxConstantB, 2U);
    EXPECT_EQ(d.auxConstantC, 16U);
    EXPECT_EQ(d.waveformAddressAlignment, 64U);
    EXPECT_EQ(d.auxConstantD, 16U);
    EXPECT_EQ(d.auxConstantE, 1024U);
    EXPECT_EQ(d.waitCycles, 6U);
    EXPECT_EQ(d.auxConstantF, 16U);
    EXPECT_EQ(d.maxWaveforms, 16000U);
  }
}

TEST(DeviceConstants, UnsupportedTypesFailWithTheirLocation) {
  // The supported types are the single bits 1 to 32. These values try no bit at all, two bits
  // together (3 = 1 | 2) and the first bit past the table.
  for (uint32_t type : {0U, 3U, 64U}) {
    const ::orvex::testing::Thrown thrown =
        ::orvex::testing::thrownBy<OXAWGCompilerException>([&] { getDeviceConstants(type); });
    ASSERT_THAT(thrown, ::orvex::testing::Threw<OXAWGCompilerException>(
                            0x8000, "Instantiated compiler for unsupported device type"))
        << type;
    // Boost keeps the throwing function as error info on the exception. The text may be a whole
    // signature, hence the substring search, and the null check must come first because strstr
    // would dereference the pointer.
    const auto* function = boost::get_error_info<boost::throw_function>(*thrown.as<OXAWGCompilerException>());
    ASSERT_NE(function, nullptr);
    EXPECT_NE(std::strstr(*function, "getDeviceConstants"), nullptr);
  }
}

TEST(DeviceConstants, Names) {
  EXPECT_EQ(deviceTypeName(1), "VRXLI");
  EXPECT_EQ(deviceTypeName(2), "PXAWG");
  EXPECT_EQ(deviceTypeName(32), "TRQQC (SG)");
  EXPECT_EQ(deviceTypeName(3), "");
  AWGCompilerConfig config;
  config.deviceType = ePXAWG;
  // For sizes 1, 2 and 4 the name reads (4 / size) x (2 * size), so the product stays 8: size 2
  // gives "2x4".
  const std::pair<uint64_t, const char*> groupings[] = {{1, "4x2"}, {2, "2x4"}, {4, "1x8"}, {3, ""}, {0, ""}};
  for (const auto& [size, name] : groupings) {
    config.groupSize = size;
    EXPECT_EQ(channelGroupingName(config), name) << size;
  }
  // The grouping depends on the device type as well: size 2 was "2x4" for ePXAWG above, but not
  // here.
  config.deviceType = eTRQSG;
  config.groupSize = 2;
  EXPECT_EQ(channelGroupingName(config), "");
}

TEST(AWGCompilerConfig, Defaults) {
  const AWGCompilerConfig config;
  EXPECT_EQ(config.maxPlayChannels, 2);
  EXPECT_EQ(config.maxAuxPlayChannels, 4);
  EXPECT_EQ(config.groupSize, 1U);
  EXPECT_EQ(config.groupIndex, 0U);
  EXPECT_EQ(config.optimizerFlags, 255U);
  EXPECT_EQ(config.debugFlags, 0U);
  EXPECT_EQ(config.unrollLimit, 131072U);
  // NaN compares unequal even to itself, so EXPECT_EQ could not check this default.
  EXPECT_TRUE(std::isnan(config.sampleRate));
  EXPECT_FALSE(config.fifoPlayMode);
  EXPECT_EQ(config.waveCacheLimit, 0U);
}

}  // namespace
}  // namespace orvex::awg
