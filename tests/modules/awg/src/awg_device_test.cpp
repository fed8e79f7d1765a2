// The device objects made for the simulated instruments of every model (the
// kinds and their descriptors are tested beside the descriptor's source).
#include "modules/awg/src/awg_device.hpp"

#include "modules/awg/src/awg_device_accessor.hpp"
#include "modules/awg/src/awg_module_context.hpp"
#include "modules/awg/src/belmar_awg.hpp"
#include "support/awg_loopback.hpp"
#include "utils/text/path_placeholders.hpp"

#include <gmock/gmock.h>

#include <cmath>
#include <map>
#include <typeindex>

namespace orvex {
namespace {

using namespace awgmodule;

using awgmodule::AwgDevice;
using awgmodule::AwgDeviceAccessor;
using ::testing::ElementsAre;
using testing::expectDescriptor;
using AwgDeviceLoopback = testing::AwgLoopback;

// Every simulated model, with each sequencer type: the type the server
// reports, the AWG kind, and the device object the accessor makes for it.
TEST_F(AwgDeviceLoopback, EveryModelGetsItsDeviceObject) {
  // One row of expectations; an awgType of 0 means that the accessor must end up holding no device
  // object.
  struct Model {
    const char* typeName;
    DeviceTypeCode code;
    uint32_t awgType[3];  // by sequencer type 0, 1, 2
  };
  // The sequencer type changes the outcome for TRQQC alone: type 0 gives no AWG, 1 gives kind 8
  // and 2 gives kind 32, so sequencer 2 expects the pair (20, 32) and, through classOf, an
  // OlvaneQcSgAwg.
  const Model models[] = {
      {"VRX", 4, {1, 1, 1}},     {"VRXLI", 5, {1, 1, 1}},      {"VRXAWG", 6, {1, 1, 1}},
      {"VRXIA", 8, {1, 1, 1}},   {"VRXQA", 7, {4, 4, 4}},      {"PXAWG", 12, {0, 0, 0}},
      {"PXAWG4", 13, {2, 2, 2}}, {"PXAWG8", 14, {2, 2, 2}},    {"TRQQA2", 16, {8, 8, 8}},
      {"TRQQA4", 17, {8, 8, 8}}, {"TRQSG4", 18, {16, 16, 16}}, {"TRQSG8", 19, {16, 16, 16}},
      {"TRQQC", 20, {0, 8, 32}}, {"TRQLI", 21, {0, 0, 0}},
  };
  // Kind 0 has no entry, so the loop must leave a row of that kind before it calls at(), which
  // throws for a missing key.
  const std::map<uint32_t, std::type_index> classOf = {
      {1, typeid(awgmodule::VestraAwg)},    {2, typeid(awgmodule::BelmarAwg)},
      {4, typeid(awgmodule::TamrikAwg)},    {8, typeid(awgmodule::OlvaneQaAwg)},
      {16, typeid(awgmodule::OlvaneSgAwg)}, {32, typeid(awgmodule::OlvaneQcSgAwg)},
  };
  // Ties the table to the simulator's list: a model added there without a row here stops the test
  // instead of going untested.
  ASSERT_EQ(simserver::awgInstrumentTypeNames().size(), std::size(models));
  int serial = 8400;
  for (const Model& m : models) {
    // Counts up before use, so the first instrument is dev8401, and no two models share a name in
    // the one server's node tree.
    const std::string device = "dev" + std::to_string(++serial);
    add(device, m.typeName);
    for (uint32_t sequencer = 0; sequencer < 3; ++sequencer) {
      SCOPED_TRACE(std::string(m.typeName) + " sequencer " + std::to_string(sequencer));
      const uint32_t awgType = m.awgType[sequencer];
      EXPECT_EQ(queryAwgDeviceType(device, session, sequencer), std::make_pair(m.code, awgType));

      // A new accessor for each sequencer type, so that neither an object nor a type pair from the
      // previous pass can satisfy the checks.
      AwgDeviceAccessor accessor;
      accessor.makeAwgDevice(session, device, sequencer);
      ASSERT_EQ(accessor.hasValue(), awgType != 0);
      EXPECT_EQ(accessor.typeInfo(), std::make_pair(m.code, awgType));
      if (awgType == 0) continue;
      AwgDevice& awg = accessor.get();
      // typeid of a reference to a polymorphic object yields its dynamic class, and the match is
      // exact: a class derived from the expected one would fail.
      EXPECT_EQ(std::type_index(typeid(awg)), classOf.at(awgType));
      EXPECT_EQ(awg.descriptor().awgDeviceType, awgType);
      EXPECT_EQ(awg.serial(), device);
      // Compares addresses: the device object must point at the caller's own session.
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
  // The error code is 0x8000 in every case, so only the message and the exception class tell a
  // missing setting from a model without an AWG.
  const auto expectThrown = [&](const testing::Thrown& t, const std::string& message, bool api) {
    EXPECT_EQ(t.what, message);
    EXPECT_EQ(t.is<OXAPIException>(), api);
    EXPECT_EQ(t.code, 0x8000u);
  };

  expectThrown(get(), "The device node must be set.", true);
  EXPECT_FALSE(accessor.typeInfo());

  // A TRQQC has an AWG for sequencer types 1 and 2, so with type 0 the error asks for that node.
  accessor.makeAwgDevice(session, "dev8501", 0);
  EXPECT_FALSE(accessor.hasValue());
  expectThrown(get(), "The sequencertype node must be set.", true);

  // An empty device asks nothing and keeps the last type, but the fault is
  // the missing device.
  accessor.makeAwgDevice(session, "", 1);
  // Sequencer type 1 would have given kind 8 on the TRQQC; the 0 is left from the call before.
  EXPECT_EQ(accessor.typeInfo(), std::make_pair(DeviceTypeCode{20}, uint32_t{0}));
  expectThrown(get(), "The device node must be set.", true);

  // These models have kind 0 for every sequencer type, so no setting could help and the plain
  // exception is expected.
  for (const char* withoutAwg : {"dev8502", "dev8503"}) {
    accessor.makeAwgDevice(session, withoutAwg, 0);
    EXPECT_FALSE(accessor.hasValue());
    expectThrown(get(), "Bad access in AwgDeviceAccessor.", false);
  }

  // A failed type query leaves no device object behind, not the last one.
  accessor.makeAwgDevice(session, "dev8504", 0);
  // Without an object held here, the last check would pass without proving that the failed query
  // dropped it.
  ASSERT_TRUE(accessor.hasValue());
  // No instrument was added under this name, so the type query itself throws.
  EXPECT_THROW(accessor.makeAwgDevice(session, "dev9999", 0), OXException);
  EXPECT_FALSE(accessor.hasValue());
}

TEST_F(AwgDeviceLoopback, OneCoreKindsAddTheirOwnCore) {
  // Covers kinds 1, 4, 8, 16, 8 and 32 in this order; TRQQC comes twice because its sequencer type
  // picks between the last two.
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
    // NaN compares unequal even to itself, so an equality check could not pass here.
    EXPECT_TRUE(std::isnan(awg.sampleRate()));
    for (bool prepare : {false, true}) {
      // Each round starts from an empty context, so the counts below come from a single addCores
      // call.
      AwgModuleContext context;
      context.device = device;
      // A value other than 0 shows that the core index is taken from the context, while masterCore
      // is still expected to be 0.
      context.index = 3;
      EXPECT_TRUE(awg.addCores(context, prepare));
      EXPECT_THAT(context.devices, ElementsAre(device));
      EXPECT_EQ(context.totalCores, 1u);
      EXPECT_THAT(context.coreIndices, ElementsAre(3u));
      // Stops the test here on an empty list, where front() would be undefined behaviour.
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
