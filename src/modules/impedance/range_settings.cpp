#include "modules/impedance/range_settings.hpp"

#include "logging/logging.hpp"
#include "modules/common/interpolator_complex_pchip.hpp"

#include <boost/algorithm/string/predicate.hpp>

#include <array>
#include <cmath>
#include <cstddef>
#include <initializer_list>

namespace orvex::impedance {

using logging::Severity;

void addGainRangeSetting(RangeSettings& list, int32_t currentGain, int32_t voltageGain, float voltageRange,
                         float currentRange) {
  RangeSetting setting;
  setting.voltageRange = voltageRange;
  setting.currentRange = currentRange;
  setting.currentSignalRange = static_cast<float>(currentGain * voltageGain) * currentRange;
  setting.currentGain = currentGain;
  setting.voltageGain = voltageGain;
  list.push_back(std::move(setting));
}

void addRangeSetting(RangeSettings& list, float voltageRange, float currentRange) {
  RangeSetting setting;
  setting.voltageRange = voltageRange;
  setting.currentRange = currentRange;
  setting.currentSignalRange = currentRange;
  list.push_back(std::move(setting));
}

namespace {

using Rule = std::vector<uint64_t>;

void fillKt2(RangeConfiguration& c) {
  RangeSettings& internal = c.internalRangeSettings;
  const std::array<float, 4> voltageRanges{1.5f, 1.0f, 0.3f, 0.05f};
  struct CurrentRow {
    float range;
    int32_t currentGain;
    int32_t voltageGain;
  };
  const std::array<CurrentRow, 4> currentRows{
      {{0.01f, 100, 1}, {0.001f, 1000, 1}, {1e-4f, 1000, 1}, {1e-5f, 1000, 10}}};
  for (const CurrentRow& row : currentRows) {
    for (float voltageRange : voltageRanges) {
      addGainRangeSetting(internal, row.currentGain, row.voltageGain, voltageRange, row.range);
    }
  }
  internal[2].load4TRule = {1, 6, 5};
  internal[3].load4TRule = {1, 7, 5};
  internal[8].short4TRule = internal[8].load4TRule = {10, 4, 6};
  internal[9].short4TRule = internal[9].load4TRule = {10, 5, 6};
  internal[12].short4TRule = internal[12].load4TRule = {15, 4, 7};
  internal[13].short4TRule = internal[13].load4TRule = {15, 5, 7};
  internal[14].short4TRule = internal[14].load4TRule = {15, 10, 11};

  addGainRangeSetting(c.userRangeSettings, 100, 1, 1.0f, 0.01f);

  // KT2 measures two-terminal data with the four-terminal ranges.
  for (RangeSettings* list : {&c.internalRangeSettings, &c.userRangeSettings}) {
    for (RangeSetting& s : *list) {
      s.short2TRule = s.short4TRule;
      s.open2TRule = s.open4TRule;
      s.load2TRule = s.load4TRule;
      s.loadStep2T = s.loadStep4T;
    }
  }
}

void fillNpInternal(RangeSettings& internal) {
  const std::array<float, 6> currentRanges{0.01f, 0.001f, 1e-4f, 1e-5f, 1e-6f, 1e-7f};
  const std::array<float, 6> voltageRanges{3.0f, 1.0f, 0.3f, 0.1f, 0.03f, 0.01f};
  for (float currentRange : currentRanges) {
    for (float voltageRange : voltageRanges) addRangeSetting(internal, voltageRange, currentRange);
  }
  for (uint64_t i = 0; i < internal.size(); ++i) {
    RangeSetting& s = internal[i];
    if (i >= 18) s.loadStep2T = 3;
    if (i >= 24) s.loadStep4T = 3;
    // Two-terminal data come from the highest voltage range of the band.
    if (i >= 1 && i <= 5) s.short2TRule = s.load2TRule = {0};
    if (i >= 7 && i <= 11) s.short2TRule = s.load2TRule = {6};
    if (i >= 13 && i <= 17) s.short2TRule = s.load2TRule = {12};
    if (i >= 18) s.short2TRule = {12};
    if (i >= 19 && i <= 23) s.load2TRule = {18};
    if (i >= 25 && i <= 29) s.load2TRule = {24};
    if (i >= 31) s.load2TRule = {30};
  }
  for (uint64_t i = 3; i <= 5; ++i) internal[i].load4TRule = {2, 15 + (i - 3), 14};
  internal[6].short4TRule = {10, 0, 4};
  for (uint64_t i = 7; i <= 8; ++i) internal[i].short4TRule = {10, i - 6, 4};
  internal[9].short4TRule = {10, 3, 4};
  internal[9].load4TRule = {8, 15, 14};
  for (uint64_t i = 10; i <= 11; ++i) internal[i].load4TRule = {8, 15 + (i - 9), 14};
  internal[12].short4TRule = {17, 0, 5};
  for (uint64_t i = 13; i <= 16; ++i) internal[i].short4TRule = {17, i - 12, 5};
  for (uint64_t i = 18; i <= 23; ++i) internal[i].short4TRule = {i - 6};
  internal[18].load4TRule = {20, 12, 14};
  internal[19].load4TRule = {20, 13, 14};
  internal[21].load4TRule = {22, 15, 16};
  internal[23].load4TRule = {22, 17, 16};
  internal[24].short4TRule = {12};
  for (uint64_t i = 25; i <= 29; ++i) internal[i].short4TRule = {i - 12};
  internal[30].short4TRule = {12};
  internal[30].load4TRule = {33, 24, 27};
  for (uint64_t i : std::initializer_list<uint64_t>{31, 32, 34, 35}) {
    internal[i].short4TRule = {i - 18};
    internal[i].load4TRule = {33, i - 6, 27};
  }
  internal[33].short4TRule = {15};
}

void fillNpUser(RangeSettings& user, RangeSettings& highImpedance) {
  for (float currentRange : {0.01f, 1e-4f, 1e-6f}) addRangeSetting(user, 3.0f, currentRange);
  for (float currentRange : {0.01f, 0.001f, 1e-4f, 1e-5f, 1e-6f, 1e-7f}) {
    addRangeSetting(highImpedance, 3.0f, currentRange);
  }
  for (RangeSettings* list : {&user, &highImpedance}) {
    for (size_t i = 1; i < list->size(); ++i) (*list)[i].short4TRule = (*list)[i].open4TRule = {0};
  }
  highImpedance[4].loadStep4T = highImpedance[5].loadStep4T = 3;
}

}  // namespace

void RangeConfiguration::configureForDeviceFamily(DeviceFamily deviceFamily,
                                                  const std::string& hardwareRevision) {
  if (deviceFamily == familyVrx) {
    OX_LOG(Severity::warning) << "Impedance Analyzer not implemented for VRX device family";
    return;
  }
  if (deviceFamily != familyKt2 && deviceFamily != familyNp) {
    OX_LOG(Severity::error) << "Illegal device type";
    return;
  }
  openReference.clear();
  internalRangeSettings.clear();
  userRangeSettings.clear();
  highImpedanceRangeSettings.clear();
  if (deviceFamily == familyKt2) {
    freqStart = 1000.0;
    freqStop = 1.0e8;
    sampleCount = 201;
    internalOpenC1 = 2e-14;
    internalOpenC2 = 6.57e-15;
    internalShortR = 0.0;
    internalOpenR = 5.0e10;
    voltageInputSelect = 1;
    currentInputSelect = 0;
    outputChannel = 0;
    fillKt2(*this);
    return;
  }
  freqStart = 80.0;
  freqStop = 1.0e7;
  sampleCount = 201;
  if (boost::algorithm::istarts_with(hardwareRevision, "1.3")) {
    internalOpenC1 = 3.09e-13;
    openReference = openReferenceTableA();
  } else if (boost::algorithm::istarts_with(hardwareRevision, "1.5")) {
    OX_LOG(Severity::warning) << "Found hardware version 1.5. This should not happen. Please report.";
  } else {
    internalOpenC1 = 3.33e-13;
    openReference = openReferenceTableB();
  }
  internalOpenC2 = 6.57e-15;
  internalShortR = 0.0;
  internalOpenR = 1.0e14;
  voltageInputSelect = 0;
  currentInputSelect = 0;
  outputChannel = 0;
  fillNpInternal(internalRangeSettings);
  fillNpUser(userRangeSettings, highImpedanceRangeSettings);
}

namespace {

constexpr size_t kReferencePoints = 201;

struct ReferenceRow {
  double index;
  double real;
  double imag;
};

// Only these rows of the boards' tables are known. The points between them
// follow a monotone cubic through the logarithms of the magnitudes of both
// parts over the sweep index, which keeps every point between its measured
// neighbours and the signs of the parts (positive resistance, capacitive
// reactance).
std::vector<std::complex<double>> reconstructTable(const std::array<ReferenceRow, 5>& rows) {
  std::vector<double> index;
  std::vector<std::complex<double>> logReal;
  std::vector<std::complex<double>> logImag;
  for (const ReferenceRow& row : rows) {
    index.push_back(row.index);
    logReal.emplace_back(std::log(std::abs(row.real)), 0.0);
    logImag.emplace_back(std::log(std::abs(row.imag)), 0.0);
  }
  InterpolatorComplexPchip<double, std::complex<double>> real;
  InterpolatorComplexPchip<double, std::complex<double>> imag;
  real.computeCoefficients(index, logReal);
  imag.computeCoefficients(index, logImag);
  std::vector<std::complex<double>> table;
  table.reserve(kReferencePoints);
  size_t interval = 1;
  size_t row = 0;
  for (size_t i = 0; i < kReferencePoints; ++i) {
    const double x = static_cast<double>(i);
    while (interval + 1 < index.size() && x > index[interval]) ++interval;
    if (row < rows.size() && x == rows[row].index) {
      table.emplace_back(rows[row].real, rows[row].imag);
      ++row;
      continue;
    }
    const double re = std::exp(real.interpolate(index, logReal, interval, x).real());
    const double im = std::exp(imag.interpolate(index, logImag, interval, x).real());
    table.emplace_back(std::copysign(re, rows[0].real), std::copysign(im, rows[0].imag));
  }
  return table;
}

}  // namespace

// The reference tables are made once and never destroyed: the library's
// threads may still read them as the process exits.
const std::vector<std::complex<double>>& openReferenceTableA() {
  static const std::vector<std::complex<double>>& table = *new const std::vector<std::complex<double>>(
      reconstructTable({{{0, 27798438.482721, -6172510269.605996},
                         {1, 26214154.262683, -5821822426.363943},
                         {100, 243390.49966, -17926620.214892},
                         {199, 3496.861659, -56466.512887},
                         {200, 3408.314895, -53241.559252}}}));
  return table;
}

const std::vector<std::complex<double>>& openReferenceTableB() {
  static const std::vector<std::complex<double>>& table = *new const std::vector<std::complex<double>>(
      reconstructTable({{{0, 98096604.616587, -5916279822.517369},
                         {1, 74480963.058932, -5582498263.20686},
                         {100, 303254.898441, -17228657.970168},
                         {199, 2161.076182, -55055.800473},
                         {200, 2141.626623, -51916.413982}}}));
  return table;
}

}  // namespace orvex::impedance
