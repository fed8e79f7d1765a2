/*
 * Builds the trigger and grid parameter rows over one TriggerSettings and one set of handles.
 * triggerGridParamRows creates the rows from the settings' present values, a caller then adjusts
 * them, with hookAll for a common hook, and table lists them for the parameter table. Hooks and
 * limits belong on the rows before the table is made from them.
 */
#include "modules/common/trigger_grid_params.hpp"

#include <utility>

namespace orvex {

void TriggerGridParamRows::hookAll(const std::function<void()>& onChange) {
  // A braced list of pointers needs one element type, so the integer rows, the real rows and the
  // single string row are hooked separately. A new row has to be entered here by hand, and in
  // table() as well.
  for (auto* row : {&type, &edge, &count, &findLevel, &holdoffCount, &bits, &bitmask, &eventCountMode,
                    &gridMode, &gridCols, &gridRows, &gridRepetitions, &gridDirection}) {
    row->hook(onChange);
  }
  for (auto* row : {&level, &hysteresis, &holdoffTime, &delay, &duration, &bandwidth, &pulseMin, &pulseMax}) {
    row->hook(onChange);
  }
  triggerNode.hook(onChange);
}

ModuleParamTable TriggerGridParamRows::table() const {
  return {triggerNode,  type,        edge,           count,    level,     hysteresis, findLevel,
          holdoffCount, holdoffTime, delay,          duration, bandwidth, bits,       bitmask,
          pulseMin,     pulseMax,    eventCountMode, gridMode, gridCols,  gridRows,   gridRepetitions,
          gridDirection};
}

TriggerGridParamRows triggerGridParamRows(TriggerSettings& t, const std::string& prefix,
                                          TriggerGridParams& h) {
  // The name goes straight behind the prefix: "p/" and "holdoff/count" give "p/holdoff/count". A
  // separator has to be part of the prefix.
  const auto integer = [&](const char* name, int64_t value) {
    return intParam(prefix + name, value, kAnyInt);
  };
  const auto real = [&](const char* name, double value) {
    return doubleParam(prefix + name, value, kAnyFiniteDouble);
  };
  // The braces fill the struct by position, so the entries must keep the order of its members.
  // Swapping two rows of the same type, such as "pulse/min" and "pulse/max", would still compile
  // and put each under the other's member.
  return TriggerGridParamRows{
      stringParam(prefix + "triggernode", t.triggerNode).bind(t.triggerNode).into(h.triggerNodeParam_),
      integer("type", static_cast<int64_t>(t.type)).bind(t.type).into(h.typeParam_),
      integer("edge", static_cast<int64_t>(t.edge)).bind(t.edge).into(h.edgeParam_),
      integer("count", static_cast<int64_t>(t.count)).bind(t.count).into(h.countParam_),
      real("level", t.level).bind(t.level).into(h.levelParam_),
      real("hysteresis", t.hysteresis).into(h.hysteresisParam_),
      integer("findlevel", t.findLevel ? 1 : 0).bind(t.findLevel).into(h.findLevelParam_),
      integer("holdoff/count", static_cast<int64_t>(t.holdoffCount))
          .bind(t.holdoffCount)
          .into(h.holdoffCountParam_),
      real("holdoff/time", t.holdoffTime).bind(t.holdoffTime).into(h.holdoffTimeParam_),
      real("delay", t.delay).bind(t.delay).into(h.delayParam_),
      real("duration", t.duration).bind(t.duration).into(h.durationParam_),
      real("bandwidth", t.bandwidth).bind(t.bandwidth).into(h.bandwidthParam_),
      integer("bits", static_cast<int64_t>(t.bits)).bind(t.bits).into(h.bitsParam_),
      integer("bitmask", t.bitmask).bind(t.bitmask).into(h.bitmaskParam_),
      real("pulse/min", t.pulseMin).bind(t.pulseMin).into(h.pulseMinParam_),
      real("pulse/max", t.pulseMax).bind(t.pulseMax).into(h.pulseMaxParam_),
      integer("eventcount/mode", static_cast<int64_t>(t.eventCountMode))
          .bind(t.eventCountMode)
          .into(h.eventCountModeParam_),
      integer("grid/mode", t.gridMode).into(h.gridModeParam_),
      integer("grid/cols", t.gridCols).bind(t.gridCols).into(h.gridColsParam_),
      integer("grid/rows", t.gridRows).bind(t.gridRows).into(h.gridRowsParam_),
      integer("grid/repetitions", t.gridRepetitions).bind(t.gridRepetitions).into(h.gridRepetitionsParam_),
      integer("grid/direction", t.gridDirection).into(h.gridDirectionParam_),
  };
}

}  // namespace orvex
