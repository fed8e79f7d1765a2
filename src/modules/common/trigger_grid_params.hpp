#pragma once
// The trigger and grid parameters that the data acquisition module and the
// recorder both declare over their TriggerSettings, declared once: their
// handles, and the rows of their parameter table. The two modules differ in
// the prefix of the paths, in the limits and in the hooks, which each sets
// on the rows before it makes them (and the recorder leaves four fields to
// its hooks instead of binding them).

#include "modules/common/module_param.hpp"
#include "modules/common/module_param_table.hpp"
#include "oxInterface/oxCore/nodedata/CoreTrigger.hpp"

#include <functional>
#include <memory>
#include <string>

namespace orvex {

// A module derives from it, so that its code names the handles as its own
// members.
struct TriggerGridParams {
  std::shared_ptr<ModuleParamString> triggerNodeParam_;
  std::shared_ptr<ModuleParamInt> typeParam_;
  std::shared_ptr<ModuleParamInt> edgeParam_;
  std::shared_ptr<ModuleParamInt> countParam_;
  std::shared_ptr<ModuleParamDouble> levelParam_;
  std::shared_ptr<ModuleParamDouble> hysteresisParam_;
  std::shared_ptr<ModuleParamInt> findLevelParam_;
  std::shared_ptr<ModuleParamInt> holdoffCountParam_;
  std::shared_ptr<ModuleParamDouble> holdoffTimeParam_;
  std::shared_ptr<ModuleParamDouble> delayParam_;
  std::shared_ptr<ModuleParamDouble> durationParam_;
  std::shared_ptr<ModuleParamDouble> bandwidthParam_;
  std::shared_ptr<ModuleParamInt> bitsParam_;
  std::shared_ptr<ModuleParamInt> bitmaskParam_;
  std::shared_ptr<ModuleParamDouble> pulseMinParam_;
  std::shared_ptr<ModuleParamDouble> pulseMaxParam_;
  std::shared_ptr<ModuleParamInt> eventCountModeParam_;
  std::shared_ptr<ModuleParamInt> gridModeParam_;
  std::shared_ptr<ModuleParamInt> gridColsParam_;
  std::shared_ptr<ModuleParamInt> gridRowsParam_;
  std::shared_ptr<ModuleParamInt> gridRepetitionsParam_;
  std::shared_ptr<ModuleParamInt> gridDirectionParam_;
};

// One row per handle, named after the TriggerSettings field it sets.
struct TriggerGridParamRows {
  ModuleParamRow<std::string> triggerNode;
  ModuleParamRow<int64_t> type;
  ModuleParamRow<int64_t> edge;
  ModuleParamRow<int64_t> count;
  ModuleParamRow<double> level;
  ModuleParamRow<double> hysteresis;
  ModuleParamRow<int64_t> findLevel;
  ModuleParamRow<int64_t> holdoffCount;
  ModuleParamRow<double> holdoffTime;
  ModuleParamRow<double> delay;
  ModuleParamRow<double> duration;
  ModuleParamRow<double> bandwidth;
  ModuleParamRow<int64_t> bits;
  ModuleParamRow<int64_t> bitmask;
  ModuleParamRow<double> pulseMin;
  ModuleParamRow<double> pulseMax;
  ModuleParamRow<int64_t> eventCountMode;
  ModuleParamRow<int64_t> gridMode;
  ModuleParamRow<int64_t> gridCols;
  ModuleParamRow<int64_t> gridRows;
  ModuleParamRow<int64_t> gridRepetitions;
  ModuleParamRow<int64_t> gridDirection;

  // The same hook on every row; a row's own hook set afterwards replaces it.
  void hookAll(const std::function<void()>& onChange);
  // Every row, in the order above.
  ModuleParamTable table() const;
};

// The rows over `settings`, named `prefix` + the parameter's name and kept
// in `handles`: each starts at its field's value and is bound to it, but
// for "hysteresis" (set through TriggerSettings::setHysteresis), "grid/mode"
// and "grid/direction", which the modules copy in their hooks; any number is
// within the limits, and no row has a hook yet.
TriggerGridParamRows triggerGridParamRows(TriggerSettings& settings, const std::string& prefix,
                                          TriggerGridParams& handles);

}  // namespace orvex
