// The node-register tables are transcribed from the device documentation;
// nothing outside can replay them. They are checked here by figures that
// work like checksums (entries, value types, dedicated entries, address
// ranges, what two tables share) and by single entries from the edges of
// every family.
#include "CustomFunctionsFixture.hpp"

#include "oxAWG/oxAWGCompilerLib/NodeRegister.hpp"
#include "support/thrown.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace orvex::awg::testing {
namespace {

using ::orvex::testing::Threw;
using ::orvex::testing::thrownBy;
using Registry = CustomFunctionsFixture;
using TableBuilder = std::function<std::unique_ptr<NodeRegisterMap>()>;

struct TableFigures {
  const char* name;
  TableBuilder build;
  std::size_t entries;
  std::array<std::size_t, 6> perValueType;
  std::size_t dedicated;
  uint32_t lowestAddress;
  uint32_t highestAddress;
};

const std::vector<TableFigures>& tableFigures() {
  static const std::vector<TableFigures> figures = {
      {"type 1", buildRegisterTableType1, 566, {376, 4, 170, 8, 8, 0}, 24, 0x1400, 0xec08},
      {"type 2", buildRegisterTableType2, 334, {214, 0, 96, 0, 16, 8}, 41, 0x1408, 0x433e8},
      {"type 4", buildRegisterTableType4, 209, {144, 0, 60, 4, 1, 0}, 2, 0x1400, 0xec08},
      {"type 8", buildRegisterTableType8, 4, {0, 0, 0, 0, 4, 0}, 0, 0x83600, 0x83660},
      {"type 16", buildRegisterTableType16, 72, {0, 0, 0, 0, 64, 8}, 0, 0x9001c, 0x917f0},
  };
  return figures;
}

TEST(RegisterTables, FiguresOfEveryTable) {
  for (const TableFigures& expected : tableFigures()) {
    SCOPED_TRACE(expected.name);
    const auto table = expected.build();
    ASSERT_EQ(table->size(), expected.entries);
    std::array<std::size_t, 6> perValueType{};
    std::size_t dedicated = 0;
    std::set<uint32_t> addresses;
    for (const auto& [path, reg] : *table) {
      SCOPED_TRACE(path);
      ASSERT_LT(reg.valueType, perValueType.size());
      ++perValueType[reg.valueType];
      if (reg.dedicated) {
        ++dedicated;
      } else {
        EXPECT_EQ(reg.target, 0u);
      }
      EXPECT_EQ(reg.address % 4, 0u);
      EXPECT_TRUE(addresses.insert(reg.address).second) << "address used twice";
      EXPECT_FALSE(path.empty() || path.front() == '/' || path.back() == '/');
    }
    EXPECT_EQ(perValueType, expected.perValueType);
    EXPECT_EQ(dedicated, expected.dedicated);
    EXPECT_EQ(*addresses.begin(), expected.lowestAddress);
    EXPECT_EQ(*addresses.rbegin(), expected.highestAddress);
    // A second build makes an equal, separate table.
    const auto again = expected.build();
    EXPECT_NE(again.get(), table.get());
    EXPECT_EQ(*again, *table);
  }
}

TEST(RegisterTables, WhatTablesShare) {
  const auto type1 = buildRegisterTableType1();
  const auto type2 = buildRegisterTableType2();
  const auto type4 = buildRegisterTableType4();

  std::vector<std::string> type4Only;
  for (const auto& [path, reg] : *type4) {
    auto other = type1->find(path);
    if (other == type1->end() || other->second != reg) {
      type4Only.push_back(path);
    }
  }
  EXPECT_EQ(type4Only, std::vector<std::string>{"qas/0/integration/length"});

  std::size_t shared = 0;
  std::size_t equal = 0;
  for (const auto& [path, reg] : *type2) {
    auto other = type1->find(path);
    if (other == type1->end()) {
      continue;
    }
    ++shared;
    if (other->second == reg) {
      ++equal;
      EXPECT_EQ(path.rfind("awgs/0/", 0), 0u) << path;
    } else {
      SCOPED_TRACE(path);
      EXPECT_NE(other->second.address, reg.address);
      EXPECT_EQ(other->second.valueType, reg.valueType);
      EXPECT_EQ(other->second.dedicated, reg.dedicated);
      EXPECT_EQ(other->second.target, reg.target);
    }
  }
  EXPECT_EQ(shared, 34u);
  EXPECT_EQ(equal, 19u);

  // The channel-based tables share neither a path nor an address with any
  // other table.
  const auto type8 = buildRegisterTableType8();
  const auto type16 = buildRegisterTableType16();
  const std::vector<const NodeRegisterMap*> all = {type1.get(), type2.get(), type4.get(), type8.get(),
                                                   type16.get()};
  for (const NodeRegisterMap* channels : {type8.get(), type16.get()}) {
    std::set<uint32_t> addresses;
    for (const auto& entry : *channels) {
      addresses.insert(entry.second.address);
    }
    for (const NodeRegisterMap* other : all) {
      if (other == channels) {
        continue;
      }
      for (const auto& [path, reg] : *other) {
        EXPECT_EQ(channels->count(path), 0u) << path;
        EXPECT_EQ(addresses.count(reg.address), 0u) << path;
      }
    }
  }
}

TEST(RegisterTables, WordCountFollowsValueType) {
  const std::array<uint32_t, 6> expected = {1, 2, 1, 2, 2, 1};
  for (uint32_t type = 0; type < expected.size(); ++type) {
    NodeRegister reg;
    reg.valueType = type;
    EXPECT_EQ(reg.wordCount(), expected[type]) << type;
    reg.dedicated = true;
    EXPECT_EQ(reg.wordCount(), expected[type]) << type << " dedicated";
  }
}

struct Spot {
  uint32_t deviceType;
  const char* path;
  NodeRegister reg;
};

TEST_F(Registry, SpotEntries) {
  const std::vector<Spot> spots = {
      // Device type 1: edges of the table and of its families, dedicated
      // targets, keys that begin with another key, look-alike strides.
      {eVRXLI, "oscs/0/freq", {0x1400, 4, true, 0}},
      {eVRXLI, "oscs/7/freq", {0x1438, 4, true, 0x38}},
      {eVRXLI, "demods/0/oscselect", {0x1510, 0, true, 0x30000040}},
      {eVRXLI, "demods/7/oscselect", {0x1890, 0, true, 0x3000005c}},
      {eVRXLI, "demods/0/phaseshift", {0x1518, 0, true, 0x3000008c}},
      {eVRXLI, "demods/7/phaseshift", {0x1898, 0, true, 0x3000024c}},
      {eVRXLI, "demods/7/enable", {0x18a8, 0, false, 0}},
      {eVRXLI, "scopes/0/trigholdofftrigger", {0x1a94, 0, false, 0}},
      {eVRXLI, "scopes/0/trigholdofftriggerenable", {0x1a90, 0, false, 0}},
      {eVRXLI, "scopes/0/segments/count", {0x1a38, 0, false, 0}},
      {eVRXLI, "scopes/0/segments/counts/enable", {0x1a6c, 0, false, 0}},
      {eVRXLI, "scopes/0/channel", {0x1a3c, 0, false, 0}},
      {eVRXLI, "scopes/0/channels/1/bwlimit", {0x1a34, 0, false, 0}},
      {eVRXLI, "scopes/0/channels/1/limitupper", {0x1ab0, 2, false, 0}},
      {eVRXLI, "__setDIO/dios/0/output", {0x1c0c, 0, false, 0}},
      {eVRXLI, "sigins/1/range", {0x1da8, 0, false, 0}},
      {eVRXLI, "sigouts/1/range", {0x1e44, 2, false, 0}},
      {eVRXLI, "sigouts/1/amplitudes/7", {0x207c, 2, false, 0}},
      {eVRXLI, "mods/0/carrier_enable", {0x2278, 0, false, 0}},
      {eVRXLI, "mods/1/sidebands/1/phaseshift", {0x2374, 2, false, 0}},
      {eVRXLI, "mods/1/sideband1_gain", {0x238c, 2, false, 0}},
      {eVRXLI, "boxcars/1/windowsize", {0x42bc, 2, false, 0}},
      {eVRXLI, "outputpwas/1/samplecount", {0x43a0, 1, false, 0}},
      {eVRXLI, "inputpwas/1/holdoff", {0x44a8, 2, false, 0}},
      {eVRXLI, "pids/0/enable", {0x4800, 0, false, 0}},
      {eVRXLI, "pids/3/center", {0x4b74, 3, false, 0}},
      {eVRXLI, "pids/3/pll/automode", {0x4b94, 0, false, 0}},
      {eVRXLI, "awgs/0/userregs/15", {0x509c, 0, false, 0}},
      {eVRXLI, "awgs/0/triggers/1/level", {0x5240, 2, false, 0}},
      {eVRXLI, "awgs/0/auxtriggers/1/state", {0x531c, 0, false, 0}},
      {eVRXLI, "awgs/0/outputs/1/mode", {0x5544, 0, false, 0}},
      {eVRXLI, "auxouts/3/demodselect", {0xd7f8, 0, false, 0}},
      {eVRXLI, "triggers/in/3/level", {0xd964, 0, false, 0}},
      {eVRXLI, "triggers/out/3/delay", {0xda74, 2, false, 0}},
      {eVRXLI, "aucarts/1/ops/1/scale", {0xe86c, 2, false, 0}},
      {eVRXLI, "aupolars/1/ops/1/scale", {0xea6c, 2, false, 0}},
      {eVRXLI, "aupolars/1/flags", {0xea74, 0, false, 0}},
      {eVRXLI, "scopes/0/stream/rate", {0xec08, 0, false, 0}},
      // Device type 2: parity-dependent sine targets, parenthesised
      // modulation keys, the lone phase reset.
      {ePXAWG, "oscs/0/freq", {0x1408, 4, true, 0}},
      {ePXAWG, "oscs/15/freq", {0x14f8, 4, true, 120}},
      {ePXAWG, "sines/0/phaseshift", {0x1514, 5, true, 160}},
      {ePXAWG, "sines/1/oscselect", {0x1550, 0, true, 168}},
      {ePXAWG, "sines/6/harmonic", {0x1698, 0, true, 164}},
      {ePXAWG, "sines/7/harmonic", {0x16d8, 0, true, 176}},
      {ePXAWG, "sines/7/amplitudes/1", {0x16cc, 2, false, 0}},
      {ePXAWG, "__setDIO/dios/0/output", {0x1a0c, 0, false, 0}},
      {ePXAWG, "sigouts/0/on", {0x1b00, 0, false, 0}},
      {ePXAWG, "sigouts/7/delay", {0x1ecc, 2, false, 0}},
      {ePXAWG, "awgs/3/userregs/15", {0x569c, 0, false, 0}},
      {ePXAWG, "modulation/0/gain(0)", {0x6c00, 2, false, 0}},
      {ePXAWG, "modulation/0/gain_0(0)", {0x6c14, 2, false, 0}},
      {ePXAWG, "modulation/0/gain_1(0)", {0x6c1c, 2, false, 0}},
      {ePXAWG, "modulation/3/gain_1(1)", {0x6ddc, 2, false, 0}},
      {ePXAWG, "oscs/phasereset", {0xdcac, 0, true, 136}},
      {ePXAWG, "awgs/0/outputs/0/modulation/carriers/0/phaseshift", {0x43004, 2, false, 0}},
      {ePXAWG, "awgs/3/outputs/1/modulation/carriers/3/harmonic", {0x433e8, 0, false, 0}},
      // Device type 4.
      {eVRXQA, "oscs/0/freq", {0x1400, 4, true, 0}},
      {eVRXQA, "qas/0/integration/length", {0x673c, 0, true, 52}},
      {eVRXQA, "auxouts/3/preoffset", {0xd7c0, 3, false, 0}},
      {eVRXQA, "scopes/0/stream/rate", {0xec08, 0, false, 0}},
      // The channel-based types: never dedicated.
      {eTRQQA, "qachannels/0/oscs/0/freq", {0x83600, 4, false, 0}},
      {eTRQQA, "qachannels/3/oscs/0/freq", {0x83660, 4, false, 0}},
      {eTRQSG, "sgchannels/0/sines/0/phaseshift", {0x9001c, 5, false, 0}},
      {eTRQSG, "sgchannels/7/sines/0/phaseshift", {0x901dc, 5, false, 0}},
      {eTRQSG, "sgchannels/0/oscs/0/freq", {0x91400, 4, false, 0}},
      {eTRQSG, "sgchannels/2/oscs/5/freq", {0x91550, 4, false, 0}},
      {eTRQQC_SG, "sgchannels/7/oscs/7/freq", {0x917f0, 4, false, 0}},
  };
  for (const Spot& spot : spots) {
    SCOPED_TRACE(spot.path);
    SCOPED_TRACE(spot.deviceType);
    if (config.deviceType != spot.deviceType) {
      setDevice(spot.deviceType);
    }
    const NodeRegister reg = registry->lookupNodeRegister(spot.path);
    EXPECT_EQ(reg.address, spot.reg.address);
    EXPECT_EQ(reg.valueType, spot.reg.valueType);
    EXPECT_EQ(reg.dedicated, spot.reg.dedicated);
    EXPECT_EQ(reg.target, spot.reg.target);
  }
}

TEST_F(Registry, AbsentPathsGiveMessage128) {
  const std::vector<std::pair<uint32_t, std::string>> absent = {
      {eVRXLI, "oscs/8/freq"},
      {eVRXLI, "demods/8/enable"},
      {eVRXLI, "scopes/1/enable"},
      {eVRXLI, "scopes/0/channels/2/bwlimit"},
      {eVRXLI, "sigouts/0/enables/8"},
      {eVRXLI, "mods/0/sidebands/2/mode"},
      {eVRXLI, "pids/4/enable"},
      {eVRXLI, "awgs/1/enable"},
      {eVRXLI, "awgs/0/userregs/16"},
      {eVRXLI, "awgs/0/userregs/05"},
      {eVRXLI, "/oscs/0/freq"},
      {eVRXLI, "dev8047/oscs/0/freq"},
      {eVRXLI, "OSCS/0/FREQ"},
      {eVRXLI, "oscs/0/freq/"},
      {eVRXLI, "oscs/phasereset"},
      {eVRXLI, ""},
      {ePXAWG, "modulation/3/gain_1/1"},
      {ePXAWG, "sines/8/harmonic"},
      {ePXAWG, "oscs/16/freq"},
      {ePXAWG, "awgs/0/outputs/0/modulation/carriers/4/oscselect"},
      {ePXAWG, "demods/0/oscselect"},
      {eVRXQA, "oscs/1/freq"},
      {eVRXQA, "__setDIO/dios/0/output"},
      {eTRQQA, "qachannels/4/oscs/0/freq"},
      {eTRQQA, "qachannels/0/oscs/1/freq"},
      {eTRQQA, "oscs/0/freq"},
      {eTRQSG, "sgchannels/8/oscs/0/freq"},
      {eTRQSG, "sgchannels/0/oscs/8/freq"},
      {eTRQSG, "sgchannels/0/sines/1/phaseshift"},
      {eTRQSG, "sgchannels/00/oscs/0/freq"},
      {eTRQSG, "sines/0/phaseshift"},
  };
  for (const auto& [type, path] : absent) {
    SCOPED_TRACE(path);
    if (config.deviceType != type) {
      setDevice(type);
    }
    registry->ensureNodeRegisterMap();
    const NodeRegisterMap* table = registry->nodeRegisterTable();
    const std::size_t entries = table->size();
    const ::orvex::testing::Thrown thrown =
        thrownBy<CustomFunctionsValueException>([&, path = path] { registry->lookupNodeRegister(path); });
    EXPECT_THAT(thrown, Threw<CustomFunctionsValueException>("node '" + path + "' doesn't exist"));
    if (const auto* value = thrown.as<CustomFunctionsValueException>()) {
      EXPECT_EQ(value->argumentIndex, 0u);
      EXPECT_TRUE(value->argumentText.empty());
    }
    EXPECT_EQ(registry->nodeRegisterTable(), table);
    EXPECT_EQ(table->size(), entries);
  }
}

TEST_F(Registry, TableIsBuiltOnceOnFirstLookup) {
  setDevice(eVRXLI);
  EXPECT_EQ(registry->nodeRegisterTable(), nullptr);
  registry->recordNodeWrite(0x1400, 2);
  EXPECT_EQ(registry->nodeRegisterTable(), nullptr) << "recording alone builds nothing";

  registry->lookupNodeRegister("demods/0/rate");
  const NodeRegisterMap* table = registry->nodeRegisterTable();
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->size(), 566u);
  EXPECT_EQ(table->begin()->first, "__setDIO/dios/0/output") << "byte-wise order puts '_' before letters";
  registry->lookupNodeRegister("demods/1/rate");
  EXPECT_EQ(registry->nodeRegisterTable(), table);

  // The configuration is only read while no table is held.
  config.deviceType = ePXAWG;
  EXPECT_EQ(registry->lookupNodeRegister("oscs/0/freq").address, 0x1400u);
}

TEST_F(Registry, SignalGeneratorTypesShareOneTable) {
  setDevice(eTRQSG);
  registry->ensureNodeRegisterMap();
  const NodeRegisterMap sg = *registry->nodeRegisterTable();
  setDevice(eTRQQC_SG);
  registry->ensureNodeRegisterMap();
  EXPECT_EQ(*registry->nodeRegisterTable(), sg);
}

TEST_F(Registry, UnknownDeviceTypeHoldsNoTable) {
  setDevice(eVRXLI);
  // The compiler refuses such a type before it makes a registry; the
  // registry still must not guess a table.
  config.deviceType = 64;
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_THAT(thrownBy<CustomFunctionsException>([&] { registry->lookupNodeRegister("oscs/0/freq"); }),
                Threw<CustomFunctionsException>("unknown target device '64'"));
    EXPECT_EQ(registry->nodeRegisterTable(), nullptr);
  }
  config.deviceType = eVRXLI;
  EXPECT_EQ(registry->lookupNodeRegister("oscs/0/freq").address, 0x1400u);
}

TEST_F(Registry, LookedUpRegistersRecordTheirWordCount) {
  setDevice(eVRXLI);
  for (const char* path : {"oscs/3/freq", "outputpwas/0/samplecount", "demods/0/rate", "oscs/3/freq"}) {
    const NodeRegister reg = registry->lookupNodeRegister(path);
    registry->recordNodeWrite(reg.address, reg.wordCount());
  }
  EXPECT_EQ(registry->nodeWrites(), (std::vector<uint32_t>{0x1418, 2, 0x4320, 2, 0x150c, 1}));
}

}  // namespace
}  // namespace orvex::awg::testing
