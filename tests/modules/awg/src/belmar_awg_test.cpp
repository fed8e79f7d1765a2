// The cores of multi-channel AWG instruments: channel grouping and
// multi-device synchronisation groups, against simulated instruments.
#include "modules/awg/src/belmar_awg.hpp"

#include "modules/awg/src/awg_module_context.hpp"
#include "support/awg_loopback.hpp"
#include "support/captured_log.hpp"

#include <gmock/gmock.h>

#include <algorithm>

namespace orvex {
namespace {

using namespace awgmodule;

using awgmodule::BelmarAwg;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::string kA = "dev8201";  // PXAWG8 with memory extension, FIFO play node reading 0
const std::string kB = "dev8202";  // PXAWG8 as kA
const std::string kC = "dev8203";  // PXAWG4 without FIFO play node
const std::string kD = "dev8204";  // PXAWG8 playing in FIFO mode
const std::string kE = "dev8205";  // VRXAWG
const std::string kP = "dev8206";  // PXAWG, no sequencer
// A PXAWG8 like kA under a name that is a valid node path but no plain name.
const std::string kUnderscore = "dev_8207";

struct BelmarLoopback : testing::AwgLoopback {
  testing::CapturedLog logs;

  void SetUp() override {
    AwgLoopback::SetUp();
    add(kA, "PXAWG8");
    add(kB, "PXAWG8");
    add(kC, "PXAWG4");
    simserver::SimAwgInstrument fifo = simserver::awgInstrumentPreset("PXAWG8");
    fifo.fifoPlay = 1;
    add(kD, fifo);
    add(kE, "VRXAWG");
    add(kP, "PXAWG");
    add(kUnderscore, "PXAWG8");
  }

  void setGrouping(const std::string& device, int64_t grouping) {
    server.tree().setInteger("/" + device + "/system/awg/channelgrouping", grouping);
  }
  int64_t grouping(const std::string& device) {
    return session.getInt(NodePath("/" + device + "/system/awg/channelgrouping"));
  }

  AwgModuleContext contextFor(const std::string& device, uint64_t index, int32_t group = 0) {
    AwgModuleContext context;
    context.device = device;
    context.index = index;
    context.mdsGroup = group;
    return context;
  }
};

TEST_F(BelmarLoopback, ChannelGroupingJoinsCores) {
  struct Case {
    int64_t grouping;
    uint64_t index;
    std::vector<uint64_t> coreIndices;
    const char* warning;  // empty: none
  };
  const Case cases[] = {
      {0, 2, {2}, ""},
      {1, 1, {2, 3}, ""},
      {2, 0, {0, 1, 2, 3}, ""},
      {2, 1, {4, 5, 6, 7}, ""},
      {7, 1, {1}, "Invalid channel grouping value: 7"},
      {-2, 1, {1}, "Invalid channel grouping value: -2"},
  };
  const BelmarAwg awg(deviceTypePxawg8, kA, &session);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.grouping);
    setGrouping(kA, c.grouping);
    logs.clear();
    AwgModuleContext context = contextFor(kA, c.index);
    EXPECT_TRUE(awg.addCores(context, true));
    EXPECT_THAT(context.devices, ElementsAre(kA));
    EXPECT_EQ(context.totalCores, c.coreIndices.size());
    EXPECT_EQ(context.coreIndices, c.coreIndices);
    // One copy of the device object, shared by every core.
    ASSERT_EQ(context.cores.size(), c.coreIndices.size());
    EXPECT_NE(context.cores.front().get(), &awg);
    EXPECT_EQ(std::count(context.cores.begin(), context.cores.end(), context.cores.front()),
              static_cast<std::ptrdiff_t>(context.cores.size()));
    EXPECT_EQ(context.cores.front()->serial(), kA);
    EXPECT_EQ(context.cores.front()->descriptor().maxElfSize, awg.descriptor().maxElfSize);
    if (*c.warning) {
      EXPECT_TRUE(logs.contains(c.warning));
    } else {
      EXPECT_FALSE(logs.contains("Invalid channel grouping value"));
    }
  }
  EXPECT_THAT(server.writeRecord(), IsEmpty());
}

// The cores a synchronisation group contributes: each instrument's cores in
// the order of the group's list, one device object per instrument.
TEST_F(BelmarLoopback, GroupCollectsTheCoresOfEveryInstrument) {
  struct Case {
    const char* devicesText;
    std::vector<std::string> devices;
    std::vector<uint64_t> coreIndices;
    uint64_t masterCore;
  };
  const Case cases[] = {
      {"dev8201,dev8202", {kA, kB}, {0, 1, 2, 3, 0, 1, 2, 3}, 3},
      // A PXAWG4 first: it leads with its first core. Its missing FIFO play
      // node reads as the other's 0.
      {"dev8203,dev8201", {kC, kA}, {0, 1, 0, 1, 2, 3}, 0},
      {"dev8203,,dev8201", {kC, kA}, {0, 1, 0, 1, 2, 3}, 0},
  };
  for (const Case& c : cases) {
    for (bool prepare : {false, true}) {
      SCOPED_TRACE(std::string(c.devicesText) + (prepare ? " prepared" : ""));
      simserver::addMdsGroup(server.tree(), 4, c.devicesText, 2);
      setGrouping(c.devices[0], -1);
      setGrouping(c.devices[1], 0);
      server.clearWriteRecord();
      const BelmarAwg awg(queryAwgDeviceType(c.devices[0], session, 0).first, c.devices[0], &session);
      AwgModuleContext context = contextFor(c.devices[0], 1, 4);
      EXPECT_TRUE(awg.addCores(context, prepare));
      EXPECT_EQ(context.devices, c.devices);
      EXPECT_EQ(context.totalCores, c.coreIndices.size());
      EXPECT_EQ(context.coreIndices, c.coreIndices);
      EXPECT_EQ(context.masterCore, c.masterCore);
      ASSERT_EQ(context.cores.size(), c.coreIndices.size());
      const std::size_t first = c.devices[0] == kC ? 2 : 4;
      for (std::size_t i = 0; i < context.cores.size(); ++i) {
        const auto& owner = i < first ? context.cores.front() : context.cores.back();
        EXPECT_EQ(context.cores[i], owner) << i;
        EXPECT_EQ(context.cores[i]->serial(), c.devices[i < first ? 0 : 1]) << i;
      }
      EXPECT_NE(context.cores.front(), context.cores.back());
      EXPECT_NE(context.cores.front().get(), &awg);

      // Only a prepared group is switched to group play, every instrument.
      EXPECT_EQ(grouping(c.devices[1]), prepare ? -1 : 0);
      std::vector<std::string> writes;
      if (prepare) {
        for (const std::string& d : c.devices)
          writes.push_back("setint /" + d + "/system/awg/channelgrouping -1");
      }
      EXPECT_EQ(server.writeRecord(), writes);
    }
  }
}

// A group that cannot be used: with `prepare` the fault is raised, without
// it the group is quietly refused; nothing is written either way.
TEST_F(BelmarLoopback, FaultyGroupsAreRefused) {
  const char* incompatible = "Devices to be synchronized are incompatible.";
  struct Case {
    std::string devicesText;
    int64_t status;
    const char* message;
    std::vector<std::string> devices;
  };
  const Case cases[] = {
      {kA, 2, "Not enough synchronized devices found.", {kA}},
      {"", 2, "No synchronized devices found.", {}},
      {kA + "," + kB, 1, "MDS devices not synchronized.", {kA, kB}},
      {kA + "," + kD, 2, incompatible, {kA, kD}},  // FIFO play and not
      {kA + "," + kE, 2, incompatible, {kA, kE}},  // another AWG kind
      {kA + "," + kB + ",", 2, incompatible, {kA, kB, ""}},
      // Names that would lead the image files out of their folder, or that
      // are no plain names even where the server serves such an instrument.
      {kA + ",../../x", 2, incompatible, {kA, "../../x"}},
      {kA + "," + kUnderscore, 2, incompatible, {kA, kUnderscore}},
      {kA + ",dev8202/../dev8201", 2, incompatible, {kA, "dev8202/../dev8201"}},
  };
  const BelmarAwg awg(deviceTypePxawg8, kA, &session);
  setGrouping(kA, -1);
  for (const Case& c : cases) {
    for (bool prepare : {false, true}) {
      SCOPED_TRACE(c.devicesText + (prepare ? " prepared" : ""));
      simserver::addMdsGroup(server.tree(), 7, c.devicesText, c.status);
      server.clearWriteRecord();
      AwgModuleContext context = contextFor(kA, 0, 7);
      bool added = true;
      const testing::Thrown thrown =
          testing::thrownBy<OXException>([&] { added = awg.addCores(context, prepare); });
      if (prepare) {
        EXPECT_EQ(thrown.what, c.message);
        EXPECT_EQ(thrown.code, 0x8000u);
        EXPECT_FALSE(thrown.is<OXAPIException>());
      } else {
        EXPECT_EQ(thrown.what, "");
        EXPECT_FALSE(added);
      }
      EXPECT_EQ(context.devices, c.devices);
      EXPECT_THAT(context.cores, IsEmpty());
      EXPECT_EQ(context.totalCores, 0u);
      EXPECT_THAT(server.writeRecord(), IsEmpty());
    }
  }
}

TEST_F(BelmarLoopback, OnlyMultiChannelModelsAreAccepted) {
  const std::pair<std::string, const char*> cases[] = {
      {kP, "Unsupported device or sequencer type (PXAWG, sequencer: auto)."},
      {kE, "Unsupported device or sequencer type (VRXAWG, sequencer: auto)."},
  };
  for (const auto& [device, message] : cases) {
    const DeviceTypeCode code = queryAwgDeviceType(device, session, 0).first;
    const testing::Thrown thrown =
        testing::thrownBy<OXException>([&, device = device] { (void)BelmarAwg(code, device, &session); });
    EXPECT_EQ(thrown.what, message);
    EXPECT_FALSE(thrown.is<OXAPIException>());
  }
}

TEST_F(BelmarLoopback, FifoPlayAndSampleRate) {
  const std::pair<std::string, bool> cases[] = {{kA, false}, {kC, false}, {kD, true}};
  for (const auto& [device, fifo] : cases) {
    SCOPED_TRACE(device);
    const BelmarAwg awg(queryAwgDeviceType(device, session, 0).first, device, &session);
    EXPECT_EQ(awg.fifoPlay(), fifo);
    EXPECT_EQ(awg.sampleRate(), 2.4e9);
    // The clock is read afresh every time, the FIFO play mode only once.
    server.tree().setDouble("/" + device + "/system/clocks/sampleclock/freq", 2.0e9);
    server.tree().setInteger("/" + device + "/raw/system/awg/fifoplay", fifo ? 0 : 1);
    EXPECT_EQ(awg.sampleRate(), 2.0e9);
    EXPECT_EQ(awg.fifoPlay(), fifo);
  }
}

}  // namespace
}  // namespace orvex
