// Which AWG kind serves an instrument, the descriptors of the kinds, and the
// device objects made for the simulated instruments of every model.
#include "modules/awg/src/awg_device.hpp"

#include "awg_loopback.hpp"
#include "modules/awg/src/awg_device_accessor.hpp"
#include "modules/awg/src/awg_module_context.hpp"
#include "modules/awg/src/belmar_awg.hpp"
#include "utils/text/path_placeholders.hpp"

#include <gmock/gmock.h>

#include <cmath>
#include <map>
#include <typeindex>

namespace orvex {
namespace {

using detail::AwgDevice;
using detail::AwgDeviceAccessor;
using ::testing::ElementsAre;

TEST(AwgDeviceType, EveryTypeCodeAndSequencerType) {
  // Compiler device type of every instrument code that has one; TRQQC (20)
  // depends on the sequencer type and is not listed.
  const std::map<DeviceTypeCode, uint32_t> served = {{4, 1}, {5, 1},  {6, 1},  {8, 1},   {13, 2}, {14, 2},
                                                     {7, 4}, {16, 8}, {17, 8}, {18, 16}, {19, 16}};
  for (DeviceTypeCode code = 0; code <= 31; ++code) {
    for (uint32_t sequencer : {0u, 1u, 2u, 3u, 0xFFFFFFFFu}) {
      SCOPED_TRACE(std::to_string(code) + " " + std::to_string(sequencer));
      uint32_t expected = served.count(code) ? served.at(code) : 0;
      if (code == 20) expected = sequencer == 1 ? 8 : sequencer == 2 ? 32 : 0;
      EXPECT_EQ(awgDeviceTypeOf(code, sequencer), expected);
    }
  }
}

TEST(AwgDeviceType, UnsupportedTypeMessage) {
  const std::pair<std::pair<DeviceTypeCode, uint32_t>, const char*> cases[] = {
      {{12, 0}, "Unsupported device or sequencer type (PXAWG, sequencer: auto)."},
      {{20, 1}, "Unsupported device or sequencer type (TRQQC, sequencer: QA)."},
      {{20, 2}, "Unsupported device or sequencer type (TRQQC, sequencer: SG)."},
      {{21, 3}, "Unsupported device or sequencer type (TRQLI, sequencer: unknown)."},
      {{0, 0}, "Unsupported device or sequencer type (, sequencer: auto)."},
      {{200, 0}, "Unsupported device or sequencer type (unknown, sequencer: auto)."},
  };
  for (const auto& [args, message] : cases) {
    EXPECT_EQ(unsupportedTypeMessage(args.first, args.second), message);
  }
}

struct DescriptorCase {
  AwgDeviceDescriptor (*build)(LazyDeviceType&);
  AwgDeviceDescriptor expected;
};

void expectDescriptor(const AwgDeviceDescriptor& d, const AwgDeviceDescriptor& e) {
  EXPECT_EQ(d.awgDeviceType, e.awgDeviceType);
  EXPECT_EQ(d.elfDataPath, e.elfDataPath);
  EXPECT_EQ(d.elfProgressPath, e.elfProgressPath);
  EXPECT_EQ(d.enablePath, e.enablePath);
  EXPECT_EQ(d.maxElfSize, e.maxElfSize);
  EXPECT_EQ(d.baseAddress, e.baseAddress);
  EXPECT_EQ(d.sampleFormat, e.sampleFormat);
  EXPECT_EQ(d.singleSlot, e.singleSlot);
  EXPECT_EQ(d.revisionPath, e.revisionPath);
}

struct Paths {
  const char* data;
  const char* progress;
  const char* enable;
};
const Paths kAwgs{"/$device$/awgs/$index$/elf/data", "/$device$/awgs/$index$/elf/progress",
                  "/$device$/awgs/$index$/enable"};
const Paths kQa{"/$device$/qachannels/$index$/generator/elf/data",
                "/$device$/qachannels/$index$/generator/elf/progress",
                "/$device$/qachannels/$index$/generator/enable"};
const Paths kSg{"/$device$/sgchannels/$index$/awg/elf/data", "/$device$/sgchannels/$index$/awg/elf/progress",
                "/$device$/sgchannels/$index$/awg/enable"};

AwgDeviceDescriptor with(const Paths& paths, uint32_t type, uint32_t maxElf, uint32_t base, uint32_t format,
                         bool singleSlot, const char* revision) {
  return AwgDeviceDescriptor{type, paths.data, paths.progress, paths.enable, maxElf,
                             base, format,     singleSlot,     revision};
}

using AwgDeviceLoopback = testing::AwgLoopback;

TEST_F(AwgDeviceLoopback, DescriptorsOfTheSixKinds) {
  const char* fpga = "/$device$/system/fpgarevision";
  const DescriptorCase oneCore[] = {
      {vestraDescriptor, with(kAwgs, 1, 0x10000000, 0xD0000000, 0, false, fpga)},
      {tamrikDescriptor, with(kAwgs, 4, 0x10000000, 0xD0000000, 0, false, fpga)},
      {olvaneQaDescriptor, with(kQa, 8, 0x80000000, 0, 2, false, fpga)},
      {olvaneSgDescriptor, with(kSg, 16, 0x80000000, 0, 1, true, fpga)},
      {olvaneQcSgDescriptor, with(kSg, 32, 0x80000000, 0, 1, true, fpga)},
  };
  // A device the server does not know: resolving its type would fail, so
  // these builders must not try.
  for (const DescriptorCase& c : oneCore) {
    LazyDeviceType pending(session, "dev9999");
    expectDescriptor(c.build(pending), c.expected);
  }

  // The multi-channel kind takes the memory extension into account.
  simserver::SimAwgInstrument withoutMe = simserver::awgInstrumentPreset("PXAWG8");
  withoutMe.options.clear();
  add("dev8301", "PXAWG8");
  add("dev8302", withoutMe);
  add("dev8303", "PXAWG4");
  const std::pair<const char*, uint32_t> belmar[] = {
      {"dev8301", 0x80000000}, {"dev8302", 0x10000000}, {"dev8303", 0x10000000}};
  for (const auto& [device, maxElf] : belmar) {
    SCOPED_TRACE(device);
    LazyDeviceType type(session, device);
    expectDescriptor(belmarDescriptor(type),
                     with(kAwgs, 2, maxElf, 0x80000000, 1, true, "/$device$/system/slaverevision"));
  }
  LazyDeviceType unknown(session, "dev9999");
  EXPECT_THROW(belmarDescriptor(unknown), OXException);
}

// Every simulated model, with each sequencer type: the type the server
// reports, the AWG kind, and the device object the accessor makes for it.
TEST_F(AwgDeviceLoopback, EveryModelGetsItsDeviceObject) {
  struct Model {
    const char* typeName;
    DeviceTypeCode code;
    uint32_t awgType[3];  // by sequencer type 0, 1, 2
  };
  const Model models[] = {
      {"VRX", 4, {1, 1, 1}},     {"VRXLI", 5, {1, 1, 1}},      {"VRXAWG", 6, {1, 1, 1}},
      {"VRXIA", 8, {1, 1, 1}},   {"VRXQA", 7, {4, 4, 4}},      {"PXAWG", 12, {0, 0, 0}},
      {"PXAWG4", 13, {2, 2, 2}}, {"PXAWG8", 14, {2, 2, 2}},    {"TRQQA2", 16, {8, 8, 8}},
      {"TRQQA4", 17, {8, 8, 8}}, {"TRQSG4", 18, {16, 16, 16}}, {"TRQSG8", 19, {16, 16, 16}},
      {"TRQQC", 20, {0, 8, 32}}, {"TRQLI", 21, {0, 0, 0}},
  };
  const std::map<uint32_t, std::type_index> classOf = {
      {1, typeid(detail::VestraAwg)},    {2, typeid(detail::BelmarAwg)},
      {4, typeid(detail::TamrikAwg)},    {8, typeid(detail::OlvaneQaAwg)},
      {16, typeid(detail::OlvaneSgAwg)}, {32, typeid(detail::OlvaneQcSgAwg)},
  };
  ASSERT_EQ(simserver::awgInstrumentTypeNames().size(), std::size(models));
  int serial = 8400;
  for (const Model& m : models) {
    const std::string device = "dev" + std::to_string(++serial);
    add(device, m.typeName);
    for (uint32_t sequencer = 0; sequencer < 3; ++sequencer) {
      SCOPED_TRACE(std::string(m.typeName) + " sequencer " + std::to_string(sequencer));
      const uint32_t awgType = m.awgType[sequencer];
      EXPECT_EQ(queryAwgDeviceType(device, session, sequencer), std::make_pair(m.code, awgType));

      AwgDeviceAccessor accessor;
      accessor.makeAwgDevice(session, device, sequencer);
      ASSERT_EQ(accessor.hasValue(), awgType != 0);
      EXPECT_EQ(accessor.typeInfo(), std::make_pair(m.code, awgType));
      if (awgType == 0) continue;
      AwgDevice& awg = accessor.get();
      EXPECT_EQ(std::type_index(typeid(awg)), classOf.at(awgType));
      EXPECT_EQ(awg.descriptor().awgDeviceType, awgType);
      EXPECT_EQ(awg.serial(), device);
      EXPECT_EQ(awg.session(), &session);
      // The instrument has the nodes the descriptor names for its first core.
      PathPlaceholders core("device", device);
      core.set("index", "0");
      for (const std::string* path : {&awg.descriptor().elfDataPath, &awg.descriptor().elfProgressPath,
                                      &awg.descriptor().enablePath, &awg.descriptor().revisionPath}) {
        EXPECT_FALSE(session.listNodes(NodePaths(expandPlaceholders(core, *path)), 0).empty()) << *path;
      }
    }
  }
}

TEST_F(AwgDeviceLoopback, AccessorExplainsAMissingDeviceObject) {
  add("dev8501", "TRQQC");
  add("dev8502", "PXAWG");
  add("dev8503", "TRQLI");
  add("dev8504", "TRQSG4");
  AwgDeviceAccessor accessor;
  const auto get = [&] { return testing::thrownBy<OXException>([&] { accessor.get(); }); };
  const auto expectThrown = [&](const testing::Thrown& t, const std::string& message, bool api) {
    EXPECT_EQ(t.what, message);
    EXPECT_EQ(t.is<OXAPIException>(), api);
    EXPECT_EQ(t.code, 0x8000u);
  };

  expectThrown(get(), "The device node must be set.", true);
  EXPECT_FALSE(accessor.typeInfo());

  accessor.makeAwgDevice(session, "dev8501", 0);
  EXPECT_FALSE(accessor.hasValue());
  expectThrown(get(), "The sequencertype node must be set.", true);

  // An empty device asks nothing and keeps the last type, but the fault is
  // the missing device.
  accessor.makeAwgDevice(session, "", 1);
  EXPECT_EQ(accessor.typeInfo(), std::make_pair(DeviceTypeCode{20}, uint32_t{0}));
  expectThrown(get(), "The device node must be set.", true);

  for (const char* withoutAwg : {"dev8502", "dev8503"}) {
    accessor.makeAwgDevice(session, withoutAwg, 0);
    EXPECT_FALSE(accessor.hasValue());
    expectThrown(get(), "Bad access in AwgDeviceAccessor.", false);
  }

  // A failed type query leaves no device object behind, not the last one.
  accessor.makeAwgDevice(session, "dev8504", 0);
  ASSERT_TRUE(accessor.hasValue());
  EXPECT_THROW(accessor.makeAwgDevice(session, "dev9999", 0), OXException);
  EXPECT_FALSE(accessor.hasValue());
}

TEST_F(AwgDeviceLoopback, OneCoreKindsAddTheirOwnCore) {
  const std::pair<const char*, uint32_t> models[] = {{"VRXAWG", 0}, {"VRXQA", 0}, {"TRQQA4", 0},
                                                     {"TRQSG8", 0}, {"TRQQC", 1}, {"TRQQC", 2}};
  int serial = 8600;
  for (const auto& [typeName, sequencer] : models) {
    SCOPED_TRACE(typeName);
    const std::string device = "dev" + std::to_string(++serial);
    add(device, typeName);
    AwgDeviceAccessor accessor;
    accessor.makeAwgDevice(session, device, sequencer);
    const AwgDevice& awg = accessor.get();
    EXPECT_FALSE(awg.fifoPlay());
    EXPECT_TRUE(std::isnan(awg.sampleRate()));
    for (bool prepare : {false, true}) {
      AwgModuleContext context;
      context.device = device;
      context.index = 3;
      EXPECT_TRUE(awg.addCores(context, prepare));
      EXPECT_THAT(context.devices, ElementsAre(device));
      EXPECT_EQ(context.totalCores, 1u);
      EXPECT_THAT(context.coreIndices, ElementsAre(3u));
      ASSERT_EQ(context.cores.size(), 1u);
      // An independent copy of the same kind.
      const AwgDevice& core = *context.cores.front();
      EXPECT_NE(&core, &awg);
      EXPECT_EQ(std::type_index(typeid(core)), std::type_index(typeid(awg)));
      expectDescriptor(core.descriptor(), awg.descriptor());
      EXPECT_EQ(core.serial(), device);
      EXPECT_EQ(core.session(), &session);
      EXPECT_EQ(context.masterCore, 0u);
    }
  }
}

}  // namespace
}  // namespace orvex
