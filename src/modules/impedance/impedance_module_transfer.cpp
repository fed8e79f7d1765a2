#include "modules/impedance/impedance_module.hpp"

#include "api/common/node_path.hpp"
#include "logging/logging.hpp"
#include "modules/impedance/calibration_device_form.hpp"
#include "modules/impedance/calibration_rules.hpp"
#include "oxInterface/oxCore/session/ClientSession.hpp"
#include "utils/exceptions/exceptions.hpp"
#include "utils/text/path_placeholders.hpp"
#include "utils/time/time_text.hpp"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>

namespace orvex {

using logging::Severity;
using impedance::CalibData;
using impedance::CalibTrace;
using impedance::RangeSetting;

namespace impedance {

void MovingAverageFilter::filter(const std::vector<std::complex<double>>& x,
                                 std::vector<std::complex<double>>& y) const {
  const size_t n = x.size();
  if (n < order_) {
    OX_LOG(Severity::error) << "Filter.hpp: Vector x is smaller than the order of Moving Average Filter.";
    if (&y != &x) y = x;
    return;
  }
  if (!y.empty() && y.size() != n) {
    OX_LOG(Severity::warning) << "Filter.hpp: y.size != x.size. Will resize y to x.size.";
  }
  y.resize(n);
  // Indices are signed: the end of the window is found by subtraction.
  const auto at = [&x](int64_t i) { return x[static_cast<size_t>(i)]; };
  const auto count = static_cast<int64_t>(n);
  const auto ahead = static_cast<int64_t>(ahead_);
  const auto behind = static_cast<int64_t>(behind_);
  std::complex<double> sum = 0.0;
  for (int64_t i = 0; i < count; ++i) {
    std::complex<double>& out = y[static_cast<size_t>(i)];
    if (i == 0) {
      sum = at(0);
      out = sum;
    } else if (i < behind) {
      sum += at(2 * i - 1) + at(2 * i);
      out = sum / static_cast<double>(2 * i + 1);
    } else if (i + ahead < count) {
      sum += at(i + ahead) - at(i - behind);
      out = sum / static_cast<double>(order_);
    } else if (i == count - 1) {
      out = at(count - 1);
    } else {
      sum -= at(2 * i - 1 - count) + at(2 * i - count);
      out = sum / static_cast<double>(2 * (count - i) - 1);
    }
  }
}

CrossingIndex ComputeBandwidth::computeIndex(const std::vector<double>& avgVals,
                                             const std::vector<double>& origVals, double compareValue,
                                             bool resolveMultiple) {
  if (avgVals.size() != origVals.size()) {
    OX_LOG(Severity::warning) << "ComputeBandwidth::computeIndex needs avgVals and origVals of same size.";
    return {-1, false};
  }
  const auto below = std::find_if(avgVals.begin(), avgVals.end(), [&](double v) { return v < compareValue; });
  if (below == avgVals.end()) return {-1, true};
  const auto first = static_cast<int64_t>(below - avgVals.begin());
  int64_t last = -1;
  for (int64_t i = static_cast<int64_t>(avgVals.size()) - 1; i >= 0; --i) {
    if (avgVals[static_cast<size_t>(i)] >= compareValue) {
      last = i;
      break;
    }
  }
  if (last < 0) return {-1, false};
  if (last + 1 == first) return {static_cast<int32_t>(last), true};
  if (!resolveMultiple) return {static_cast<int32_t>(last), false};
  OX_LOG(Severity::debug)
      << "During bandwidth computation: found multiple points at which signal drops below compare Value.";
  double minimum = origVals[0];
  for (int64_t i = 1; i < last; ++i) minimum = std::min(minimum, origVals[static_cast<size_t>(i)]);
  for (int64_t i = static_cast<int64_t>(avgVals.size()) - 1; i >= 0; --i) {
    if (avgVals[static_cast<size_t>(i)] >= minimum) return {static_cast<int32_t>(i), false};
  }
  return {-1, false};
}

}  // namespace impedance

double ImpedanceModule::computeFreqLimitsMinRange(const std::vector<std::complex<double>>& data,
                                                  const std::vector<double>& frequency, double limit) {
  if (data.empty() || data.size() != frequency.size()) {
    OX_LOG(Severity::error)
        << "ImpedanceModule::computeFreqLimitsMinRange: input not usable. Return std. frequency limit.";
    return limit;
  }
  std::vector<std::complex<double>> smoothed(data.size());
  impedance::MovingAverageFilter(5, 2, 3).filter(data, smoothed);
  std::vector<double> origVals;
  std::vector<double> avgVals;
  double maximum = 0.0;
  for (size_t i = 0; i < data.size() && frequency[i] <= limit; ++i) {
    origVals.push_back(std::abs(data[i]));
    avgVals.push_back(std::abs(smoothed[i]));
    if (avgVals.back() > maximum) maximum = avgVals.back();
  }
  // No point at or below the limit: the trace cannot tell (a range error,
  // which fails the transfer).
  const double lastFrequency = frequency.at(avgVals.size() - 1);
  if (lastFrequency / frequency[0] < 10.0) {
    OX_LOG(Severity::warning) << "Less than 1 decade covered for actual range. Return std. Freq Limit.";
    return limit;
  }
  const impedance::CrossingIndex crossing =
      impedance::ComputeBandwidth::computeIndex(avgVals, origVals, maximum * 0.9996, true);
  if (crossing.index >= 0) return frequency[static_cast<size_t>(crossing.index)];
  return limit;
}

namespace {

// The range a trace was measured with; NaN for a trace without one, which
// matches no range.
double lastCurrentRangeOf(const CalibTrace& trace) {
  if (trace.currentRanges.empty()) return std::numeric_limits<double>::quiet_NaN();
  return static_cast<double>(trace.currentRanges.back());
}

}  // namespace

bool ImpedanceModule::findFreqLimitsMinRange(CalibData& data, bool twoTerminal) {
  return findFreqLimitsMinRange(data, twoTerminal, freqStopParam->value());
}

bool ImpedanceModule::findFreqLimitsMinRange(CalibData& data, bool twoTerminal, double stopFrequency) {
  if (25.0 * (std::log10(data.stop) - std::log10(data.start)) > static_cast<double>(data.points)) {
    OX_LOG(Severity::warning) << "Not enough points (need 25pts/decade minimum) are measured to execute "
                                 "findFreqLimitsMinRange. Use standard limits in Cal Data.";
    return false;
  }
  std::vector<impedance::DoublePair> limits = twoTerminal ? data.freqLimit2T : data.freqLimit4T;
  if (limits.size() < 2) return false;
  double newLimit = 1e9;
  size_t lastTrace = 100;
  bool changed = false;
  size_t searchStart = 0;
  const size_t traceCount = data.traces.size();
  for (size_t k = 1; k < limits.size(); ++k) {
    const double prevLimit = limits[k - 1].second;
    const double range = limits[k].first;
    if (range == 0.0 && prevLimit == 0.0) break;
    const double x = (range == 0.0 && prevLimit > 0.0) ? 1e-7 : range;
    if (limits[k].second >= stopFrequency) {
      OX_LOG(Severity::warning) << "Compensated range does not cover frequency range in which " << x
                                << "A is minimum range. Keep std. Limit Freq.";
      continue;
    }
    const auto decade = static_cast<int64_t>(std::abs(std::log10(x)) + 0.5);
    const double partner = decade % 2 == 0 ? x / 10.0 : x * 10.0;
    OX_LOG(Severity::status) << "Search freq limit for setting minimum current range for range = " << x
                             << " A and partnerRange = " << partner << "A.";
    bool found = false;
    size_t s = 0;
    for (size_t j = searchStart; j < traceCount; ++j) {
      const double cr = lastCurrentRangeOf(data.traces[j]);
      if (std::abs(cr - x) < 1e-9) {
        found = true;
        s = j;
        break;
      }
      if (j + 1 == traceCount || cr < 0.9 * x) {
        if (j > 0 && std::abs(lastCurrentRangeOf(data.traces[j - 1]) - partner) < 1e-9) {
          found = true;
          s = j - 1;
        } else if (std::abs(cr - partner) < 1e-9) {
          found = true;
          s = j;
        }
        break;
      }
    }
    if (!found) {
      OX_LOG(Severity::warning) << "No matching trace was found for current range " << x
                                << "A. Keep original limit.";
      continue;
    }
    searchStart = s;
    if (s != lastTrace) {
      newLimit = computeFreqLimitsMinRange(data.traces[s].load, data.traces[s].frequency, prevLimit);
      lastTrace = s;
    }
    const auto lowered = [&] {
      OX_LOG(Severity::debug) << "Range = " << x << "A. Old LimitFreq = " << prevLimit
                              << "Hz, new LimitFreq = " << newLimit << "Hz.";
      changed = true;
    };
    if (limits[k].second > newLimit) {
      OX_LOG(Severity::warning) << "Frequency Limit for setting minimum current range for range " << x
                                << "A lays below frequency limit of next smaller minimum current range.";
      if (k + 1 < limits.size() && newLimit >= limits[k + 1].second) {
        limits[k].second = newLimit;
        limits[k - 1].second = newLimit;
        lowered();
      } else {
        OX_LOG(Severity::warning) << "Seems like a strong low pass efffect was measured during compensation. "
                                     "Will not change limit frequencies.";
        return false;
      }
    } else if (prevLimit > newLimit) {
      limits[k - 1].second = newLimit;
      lowered();
    } else {
      OX_LOG(Severity::debug) << "Kept original limit (" << prevLimit << "Hz) for range " << x << "A.";
    }
  }
  if (!changed) return false;
  (twoTerminal ? data.freqLimit2T : data.freqLimit4T) = limits;
  OX_LOG(Severity::debug) << "Swaped Frequencylimits successfully";
  return true;
}

bool ImpedanceModule::sendCalibData(const std::vector<uint8_t>& data,
                                    impedance::ImpedanceCalibrationMode dataMode) {
  const char* node = dataMode == impedance::calibModeInternal
                         ? "/$device$/raw/impedance/calib/internal/binarydata"
                         : "/$device$/raw/impedance/calib/user/binarydata";
  if (data.empty()) {
    OX_LOG(Severity::warning)
        << "Impedance module: Calibration data is empty and won't be transfered to data server.";
    return false;
  }
  const NodePath path(expandPlaceholders(PathPlaceholders("device", device), node));
  auto cancel = std::make_shared<impedance::FileDownloadCancelCallback>(&interruptRequested_);
  session().setCancelCallback(cancel);
  try {
    session().setVector(path, data.data(), OX_VECTOR_ELEMENT_UINT8, data.size());
  } catch (...) {
    session().setCancelCallback({});
    throw;
  }
  session().setCancelCallback({});
  return true;
}

bool ImpedanceModule::transferToDevice() {
  if (calibData.mode == impedance::calibModeNone) {
    const std::string text = "No calibration data available. Perform calibration first.";
    OX_LOG(Severity::warning) << text;
    messageList.appendMessage(1, text);
    return false;
  }
  try {
    // The sweep's ends go into the record the device keeps.
    checkFiniteDeviceInputs(false);
    OX_LOG(Severity::status) << "Transfer to device ...";
    messageList.appendMessage(0, "Transfer to device ...");
    calibData.time = formatTimestamp(boost::posix_time::second_clock::local_time(), false);
    calibData.comment = commentParam->value();
    calibData.start = freqStartParam->value();
    calibData.stop = freqStopParam->value();
    calibData.points = sampleCountParam->value();
    calibData.currentInput = static_cast<uint64_t>(static_cast<uint32_t>(currentInputSelect));
    calibData.voltageInput = static_cast<uint64_t>(static_cast<uint32_t>(voltageInputSelect));

    // The effective mode decides, as it did when the traces were made.
    const impedance::RangeSettings* list = &userRangeSettings;
    if (highImpedanceLoad && (mode & 4) != 0 && !currentInputIsAux) {
      list = &highImpedanceRangeSettings;
    } else if (mode == 16) {
      list = &internalRangeSettings;
    }
    size_t count = (mode == 8 || mode == 3 || currentInputIsAux) ? 1 : list->size();
    // Only the traces the compensation made can take the rules.
    count = std::min({count, list->size(), calibData.traces.size()});
    for (size_t i = 0; i < count; ++i) {
      const RangeSetting& r = (*list)[i];
      impedance::calculateShort4T(calibData, i, r.short4TRule);
      impedance::calculateOpen4T(calibData, i, r.open4TRule);
      impedance::calculateLoad4T(calibData, i, r.load4TRule);
      impedance::calculateShort2T(calibData, i, r.short2TRule);
      impedance::calculateLoad2T(calibData, i, r.load2TRule);
      CalibTrace& t = calibData.traces[i];
      // Assigned, not appended: a repeated transfer stores each range once.
      t.currentRanges.assign(1, r.currentRange);
      t.voltageRanges.assign(1, r.voltageRange);
      t.voltageChannel = static_cast<uint32_t>(voltageInputSelect);
      t.currentChannel = static_cast<uint32_t>(currentInputSelect);
      t.outputChannel = outputChannel;
      t.extVoltageGain = 1.0f;
      t.extCurrentGain = static_cast<float>(r.currentGain * r.voltageGain);
      t.voltageOffset = 0.0;
      t.currentOffset = r.currentOffset;
      if (mode == 16 && t.load.size() == openReference.size()) {
        const double rLoad = t.loadRC.first;
        t.open.clear();
        for (size_t j = 0; j < openReference.size(); ++j)
          t.open.push_back(openReference[j] * t.load[j] / rLoad);
      }
    }
    const PathPlaceholders placeholders("device", device);
    const auto path = [&](const char* text) { return NodePath(expandPlaceholders(placeholders, text)); };
    if ((mode & 4) != 0) {
      const bool twoTerminal = session().getInt(path("/$device$/imps/0/mode")) == 1;
      findFreqLimitsMinRange(calibData, twoTerminal);
    }
    std::vector<uint8_t> bytes;
    impedance::writeCalibTraceBinary(calibData, bytes);
    // The instrument is switched over only to data it has received.
    if (!sendCalibData(bytes, calibData.mode)) {
      const std::string text = "Transfer to device failed. The calibration data are empty.";
      OX_LOG(Severity::warning) << "Impedance module: " << text;
      messageList.appendMessage(2, text);
      return false;
    }
    session().setInt(path("/$device$/imps/0/enable"), 1);
    if (!currentInputIsAux && !voltageInputIsAux)
      session().setInt(path("/$device$/imps/0/calib/internal/enable"), 1);
    if (calibData.mode != impedance::calibModeInternal)
      session().setInt(path("/$device$/imps/0/calib/user/enable"), 1);
    session().setInt(path("/$device$/imps/0/auto/inputrange"), 1);
    session().setInt(path("/$device$/imps/0/auto/bw"), 1);
    messageList.appendMessage(0, "Transfer to device succeeded.");
    return true;
  } catch (const OXException& e) {
    OX_LOG(Severity::error) << "Impedance module: Transfer to device. " << e.what();
    messageList.appendMessage(2, std::string("Transfer to device. ") + e.what());
  } catch (...) {
  }
  OX_LOG(Severity::warning) << "Impedance module: Transfer to device failed.";
  messageList.appendMessage(2, "Transfer to device failed.");
  return false;
}

}  // namespace orvex
