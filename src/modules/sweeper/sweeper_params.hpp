#pragma once
// The sweeper's parameters, defined once for both engines and for the
// listing of a sweeper that has no engine yet.

#include <array>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace orvex::sweeper {

// Flags as the module parameters take them.
constexpr uint32_t kSweepParamReadWrite = 1;
constexpr uint32_t kSweepParamReadOnly = 2;

template <class T>
struct SweepParamDef {
  std::string name;  // relative to the module, no leading "/"
  T minimum;
  T maximum;
  T defaultValue;
  uint32_t flags;
};

template <>
struct SweepParamDef<std::string> {
  std::string name;
  std::string defaultValue;
  uint32_t flags;
};

using SweepParamRecord =
    std::variant<SweepParamDef<std::string>, SweepParamDef<int64_t>, SweepParamDef<double>>;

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

// The 28 records, in the order above.
const std::array<SweepParamRecord, sweepParamCount>& sweepParamTable();

template <class T>
const SweepParamDef<T>& sweepParam(SweepParam position) {
  return std::get<SweepParamDef<T>>(sweepParamTable()[position]);
}

// The name of the record at `position`.
const std::string& sweepParamName(SweepParam position);

// The file name stem of the engines' saves.
constexpr const char* kSweeperFileStem = "sweeper";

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

}  // namespace orvex::sweeper
