#pragma once
// The sweeper's parameters, defined once for both engines and for the
// listing of a sweeper that has no engine yet.

#include "modules/common/module_param_table.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace orvex::detail {

// Positions in the table.
enum SweepParam : std::size_t {
  sweepParamDevice,
  sweepParamGridNode,
  sweepParamStart,
  sweepParamStop,
  sweepParamLoopCount,
  sweepParamEndless,
  sweepParamSampleCount,
  sweepParamSettlingTime,
  sweepParamSettlingTc,
  sweepParamSettlingInaccuracy,
  sweepParamXMapping,
  sweepParamPhaseUnwrap,
  sweepParamScan,
  sweepParamOrder,
  sweepParamBandwidth,
  sweepParamMaxBandwidth,
  sweepParamBandwidthOverlap,
  sweepParamOmegaSuppression,
  sweepParamAveragingTc,
  sweepParamAveragingSample,
  sweepParamAveragingTime,
  sweepParamBandwidthControl,
  sweepParamSincFilter,
  sweepParamClearHistory,
  sweepParamHistoryLength,
  sweepParamRemainingTime,
  sweepParamAwgControl,
  sweepParamFilterMode,
  sweepParamCount
};

// The 28 rows, in the order above, unbound: each engine binds a copy
// (sweepText, sweepReal, sweepInteger) to its own members and hooks.
const std::array<ModuleParamTableRow, sweepParamCount>& sweepParamTable();

template <class T>
const ModuleParamRow<T>& sweepParam(SweepParam position) {
  return std::get<ModuleParamRow<T>>(sweepParamTable()[position]);
}

inline ModuleParamRow<std::string> sweepText(SweepParam position) {
  return sweepParam<std::string>(position);
}
inline ModuleParamRow<double> sweepReal(SweepParam position) { return sweepParam<double>(position); }
inline ModuleParamRow<int64_t> sweepInteger(SweepParam position) { return sweepParam<int64_t>(position); }

// The name of the row at `position`.
const std::string& sweepParamName(SweepParam position);

// The engines' default "save/filename" and the short name their HDF5 files
// record.
constexpr const char* kSweeperFileName = "sweeper";
constexpr const char* kSweeperSaveLabel = "sweeper";

struct SweepParamDescriptor {
  std::string path;      // "/" + name
  std::string typeText;  // "String", "Integer (64 bit)" or "Double"
  bool readOnly;
};

// What a sweeper without an engine lists: the table and the seven save
// parameters, sorted by path.
std::vector<SweepParamDescriptor> sweepParamDescriptors();

// The "settling/inaccuracy" that n time constants of a first-order filter
// leave, e^-n; logs the deprecation of "settling/tc" as a warning.
double settlingTcToInaccuracy(double timeConstants);

}  // namespace orvex::detail
