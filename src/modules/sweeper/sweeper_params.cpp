/*
 * Defines the names, defaults and ranges of the sweep parameters in one constant table, and
 * derives from it the names and the listing. The table is indexed by SweepParam, so a row and its
 * enumerator have to move together. The listing adds the save parameters, which have no row here.
 */
#include "modules/sweeper/sweeper_params.hpp"

#include "logging/logging.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvex::detail {
namespace {

using logging::Severity;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Gives the type text that the listing shows for a row. The table holds string, integer and double
// rows; the last two overloads answer for row types it does not use.
struct TypeText {
  std::string operator()(const ModuleParamRow<std::string>&) const { return "String"; }
  std::string operator()(const ModuleParamRow<int64_t>&) const { return "Integer (64 bit)"; }
  std::string operator()(const ModuleParamRow<double>&) const { return "Double"; }
  std::string operator()(const ModuleParamRow<std::vector<double>>&) const { return "OXVectorData"; }
  std::string operator()(const ModuleParamRow<CoreAdvisorWave>&) const { return "OXAdvisorWave"; }
};

}  // namespace

// Rows are found by position alone: swapping two rows of the same type would silently give one
// parameter the other's name, default and range, while a row of another type makes std::get in
// sweepParam throw. "remainingtime" is the one read-only row and starts as NaN.
const std::array<ModuleParamTableRow, sweepParamCount>& sweepParamTable() {
  // Never destroyed: the library's threads may still read it as the process
  // exits.
  static const std::array<ModuleParamTableRow, sweepParamCount>& table =
      *new const std::array<ModuleParamTableRow, sweepParamCount>{{
          stringParam("device", ""),
          stringParam("gridnode", "oscs/0/freq"),
          doubleParam("start", 1000, kAnyFiniteDouble),
          doubleParam("stop", 1000000, kAnyFiniteDouble),
          intParam("loopcount", 1, {1, 1000}),
          intParam("endless", 0, kZeroOrOne),
          intParam("samplecount", 100, {2, 100000}),
          doubleParam("settling/time", 0, {0, 31536000}),
          doubleParam("settling/tc", 5, {0, 1000000}),
          doubleParam("settling/inaccuracy", 0.01, {1e-15, 0.1}),
          intParam("xmapping", 0, kZeroOrOne),
          intParam("phaseunwrap", 0, kZeroOrOne),
          intParam("scan", 0, {0, 3}),
          intParam("order", 0, {0, 8}),
          doubleParam("bandwidth", 100, kAnyFiniteDouble),
          doubleParam("maxbandwidth", 1250000, {0, 600000000}),
          intParam("bandwidthoverlap", 0, kZeroOrOne),
          doubleParam("omegasuppression", 60, {0, 1000}),
          doubleParam("averaging/tc", 5, kNonNegativeDouble),
          intParam("averaging/sample", 1, kPositiveInt),
          doubleParam("averaging/time", 0.001, {0, 31536000}),
          intParam("bandwidthcontrol", 2, {0, 2}),
          intParam("sincfilter", 0, kZeroOrOne),
          intParam("clearhistory", 0, kZeroOrOne),
          intParam("historylength", 100000, {0, 1000000}),
          doubleParam("remainingtime", kNaN, kAnyFiniteDouble).readOnly(),
          intParam("awgcontrol", 0, kZeroOrOne),
          intParam("filtermode", 0, kZeroOrOne),
      }};
  return table;
}

const std::string& sweepParamName(SweepParam position) {
  // The explicit return type matters: without it the lambda would return a copy, and the function
  // a reference to a destroyed temporary. The reference to the name stays valid because the table
  // is never destroyed.
  return std::visit([](const auto& record) -> const std::string& { return record.name; },
                    sweepParamTable()[position]);
}

std::vector<SweepParamDescriptor> sweepParamDescriptors() {
  std::vector<SweepParamDescriptor> list;
  for (const ModuleParamTableRow& record : sweepParamTable()) {
    // Table names have no leading slash, so "settling/tc" is listed as "/settling/tc".
    std::visit(
        [&](const auto& r) {
          list.push_back({"/" + r.name, TypeText{}(r), r.flags == kModuleParamReadOnly});
        },
        record);
  }
  const char* const integer = "Integer (64 bit)";
  const char* const text = "String";
  const std::pair<const char*, const char*> save[] = {
      {"/save/fileformat", integer}, {"/save/directory", text}, {"/save/filename", text},
      {"/save/csvseparator", text},  {"/save/csvlocale", text}, {"/save/save", integer},
      {"/save/saveonread", integer},
  };
  for (const auto& [path, type] : save) list.push_back({path, type, false});
  // Sorting mixes the save parameters in among the rows: "/save/csvlocale" lands between
  // "/samplecount" and "/scan". The finished list has 35 entries, 28 from the table and 7 from
  // above.
  std::sort(list.begin(), list.end(),
            [](const SweepParamDescriptor& a, const SweepParamDescriptor& b) { return a.path < b.path; });
  return list;
}

// The default of 5 time constants gives e^-5, about 0.0067; 0 gives 1, as nothing has settled yet.
// The warning is logged on each call.
double settlingTcToInaccuracy(double timeConstants) {
  const double inaccuracy = std::exp(-timeConstants);
  OX_LOG(Severity::warning) << "Sweeper: Deprecated usage of tc settling time specification. "
                            << "Use settling/inaccuracy instead. "
                            << "Will use first order settling behavior to convert " << timeConstants
                            << " tc to " << inaccuracy << " inaccuracy setting.";
  return inaccuracy;
}

}  // namespace orvex::detail
