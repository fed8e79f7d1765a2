// Which AWG kind serves an instrument and the descriptors of the kinds.
#include "oxInterface/oxCore/seqc/awg_device_descriptor.hpp"

#include "oxInterface/oxCore/session/LazyDeviceType.hpp"
#include "support/awg_loopback.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>

namespace orvex {
namespace {

using testing::expectDescriptor;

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

}  // namespace
}  // namespace orvex
