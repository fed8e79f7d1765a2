// The shared trigger and grid rows: every handle is made under the prefix,
// the bound rows write their TriggerSettings field and the three copied by
// hand do not, and a module's own hook replaces the common one.

#include "modules/common/trigger_grid_params.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace orvex::testing {
namespace {

// GoogleTest builds a new fixture for each test, so settings changed by one test don't reach the
// next. The factory holds pointers to the map and the mutex beside it.
struct TriggerGridTable : ::testing::Test {
  ModuleParamMap params;
  std::mutex mutex;
  ModuleParamFactory factory{&params, &mutex};
  TriggerSettings settings{0};
  TriggerGridParams handles;
};

TEST_F(TriggerGridTable, EveryRowIsMadeUnderThePrefixIntoItsHandle) {
  makeModuleParams(factory, triggerGridParamRows(settings, "0/", handles).table());
  // A row added to the table needs its handle here too, or the size comparison below fails.
  const std::vector<std::shared_ptr<ModuleParam>> all = {
      handles.triggerNodeParam_,  handles.typeParam_,           handles.edgeParam_,
      handles.countParam_,        handles.levelParam_,          handles.hysteresisParam_,
      handles.findLevelParam_,    handles.holdoffCountParam_,   handles.holdoffTimeParam_,
      handles.delayParam_,        handles.durationParam_,       handles.bandwidthParam_,
      handles.bitsParam_,         handles.bitmaskParam_,        handles.pulseMinParam_,
      handles.pulseMaxParam_,     handles.eventCountModeParam_, handles.gridModeParam_,
      handles.gridColsParam_,     handles.gridRowsParam_,       handles.gridRepetitionsParam_,
      handles.gridDirectionParam_};
  EXPECT_EQ(params.size(), all.size());
  for (const auto& param : all) {
    ASSERT_TRUE(param);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test;
    // the prefix "0/" gains a leading slash in the path.
    EXPECT_EQ(param->path().rfind("/0/", 0), 0u) << param->path();
    // Comparing shared pointers shows that the map and the handle share one object, not two equal
    // ones.
    EXPECT_EQ(params.at(param->path()), param);
  }
  EXPECT_EQ(handles.eventCountModeParam_->path(), "/0/eventcount/mode");
  EXPECT_EQ(handles.gridColsParam_->value(), 512) << "the field's value is the default";
}

TEST_F(TriggerGridTable, BoundRowsWriteTheirFieldAndTheHandCopiedOnesDoNot) {
  int common = 0;
  int own = 0;
  TriggerGridParamRows rows = triggerGridParamRows(settings, "", handles);
  rows.hookAll([&] { ++common; });
  // Comes after hookAll so that this hook replaces the common one for this row.
  rows.gridCols.unbind().hook([&] { ++own; });
  makeModuleParams(factory, rows.table());

  // The value is clamped, not wrapped: 5000000000 modulo 2^32 would give 705032704.
  handles.typeParam_->setInt(5000000000);
  handles.levelParam_->setDouble(0.25);
  handles.findLevelParam_->setInt(2);
  handles.triggerNodeParam_->set("/dev1/demods/0/sample.x");
  EXPECT_EQ(settings.type, 4294967295u) << "a 64-bit field takes the 32-bit range";
  EXPECT_EQ(handles.typeParam_->value(), 4294967295);
  EXPECT_EQ(settings.level, 0.25);
  EXPECT_TRUE(settings.findLevel);
  EXPECT_EQ(settings.triggerNode, "/dev1/demods/0/sample.x");
  EXPECT_EQ(common, 4);

  // The first three rows leave their fields alone but still run the common hook, taking its count
  // from 4 to 7; gridCols runs only its own.
  handles.hysteresisParam_->setDouble(0.5);
  handles.gridModeParam_->setInt(2);
  handles.gridDirectionParam_->setInt(1);
  handles.gridColsParam_->setInt(1024);
  EXPECT_EQ(settings.hysteresis, 0.0);
  EXPECT_EQ(settings.gridMode, 0u);
  EXPECT_EQ(settings.gridDirection, 0u);
  EXPECT_EQ(settings.gridCols, 512u) << "unbound by the module";
  EXPECT_EQ(common, 7);
  EXPECT_EQ(own, 1);
}

}  // namespace
}  // namespace orvex::testing
