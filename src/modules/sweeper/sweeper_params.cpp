#include "modules/sweeper/sweeper_params.hpp"

#include "logging/logging.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvex::sweeper {
namespace {

using logging::Severity;

constexpr double kMax = std::numeric_limits<double>::max();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();
constexpr uint32_t kRW = kSweepParamReadWrite;

using S = SweepParamDef<std::string>;
using I = SweepParamDef<int64_t>;
using D = SweepParamDef<double>;

struct TypeText {
  std::string operator()(const S&) const { return "String"; }
  std::string operator()(const I&) const { return "Integer (64 bit)"; }
  std::string operator()(const D&) const { return "Double"; }
};

}  // namespace

const std::array<SweepParamRecord, sweepParamCount>& sweepParamTable() {
  static const std::array<SweepParamRecord, sweepParamCount> table{{
      S{"device", "", kRW},
      S{"gridnode", "oscs/0/freq", kRW},
      D{"start", -kMax, kMax, 1000, kRW},
      D{"stop", -kMax, kMax, 1000000, kRW},
      I{"loopcount", 1, 1000, 1, kRW},
      I{"endless", 0, 1, 0, kRW},
      I{"samplecount", 2, 100000, 100, kRW},
      D{"settling/time", 0, 31536000, 0, kRW},
      D{"settling/tc", 0, 1000000, 5, kRW},
      D{"settling/inaccuracy", 1e-15, 0.1, 0.01, kRW},
      I{"xmapping", 0, 1, 0, kRW},
      I{"phaseunwrap", 0, 1, 0, kRW},
      I{"scan", 0, 3, 0, kRW},
      I{"order", 0, 8, 0, kRW},
      D{"bandwidth", -kMax, kMax, 100, kRW},
      D{"maxbandwidth", 0, 600000000, 1250000, kRW},
      I{"bandwidthoverlap", 0, 1, 0, kRW},
      D{"omegasuppression", 0, 1000, 60, kRW},
      D{"averaging/tc", 0, kMax, 5, kRW},
      I{"averaging/sample", 1, kInt64Max, 1, kRW},
      D{"averaging/time", 0, 31536000, 0.001, kRW},
      I{"bandwidthcontrol", 0, 2, 2, kRW},
      I{"sincfilter", 0, 1, 0, kRW},
      I{"clearhistory", 0, 1, 0, kRW},
      I{"historylength", 0, 1000000, 100000, kRW},
      D{"remainingtime", -kMax, kMax, kNaN, kSweepParamReadOnly},
      I{"awgcontrol", 0, 1, 0, kRW},
      I{"filtermode", 0, 1, 0, kRW},
  }};
  return table;
}

const std::string& sweepParamName(SweepParam position) {
  return std::visit([](const auto& record) -> const std::string& { return record.name; },
                    sweepParamTable()[position]);
}

std::vector<SweepParamDescriptor> sweepParamDescriptors() {
  std::vector<SweepParamDescriptor> list;
  for (const SweepParamRecord& record : sweepParamTable()) {
    std::visit(
        [&](const auto& r) {
          list.push_back({"/" + r.name, TypeText{}(r), r.flags == kSweepParamReadOnly});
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
  std::sort(list.begin(), list.end(),
            [](const SweepParamDescriptor& a, const SweepParamDescriptor& b) { return a.path < b.path; });
  return list;
}

double settlingTcToInaccuracy(double timeConstants) {
  const double inaccuracy = std::exp(-timeConstants);
  OX_LOG(Severity::warning) << "Sweeper: Deprecated usage of tc settling time specification. "
                            << "Use settling/inaccuracy instead. "
                            << "Will use first order settling behavior to convert " << timeConstants
                            << " tc to " << inaccuracy << " inaccuracy setting.";
  return inaccuracy;
}

}  // namespace orvex::sweeper
