#include "modules/common/demodulator_filter.hpp"

#include "utils/exceptions/exceptions.hpp"

#include <algorithm>
#include <cmath>

namespace orvex {

const DemodFilterFactorTable kDemodFactor3dB = {1.0,
                                                0.643594252905583,
                                                0.509824528533959,
                                                0.434979442046082,
                                                0.385614256734674,
                                                0.349945779099238,
                                                0.322629065141088,
                                                0.300845030979835};

const DemodFilterFactorTable kDemodFactorNep = {1.570796326794897, 0.785398163397448, 0.589048622548086,
                                                0.490873852123405, 0.429512264413489, 0.386562922927733,
                                                0.354349660176354, 0.329039104803442};

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kFloor = 1e-15;

constexpr std::array<double, 8> kSettleX = {0.5, 1, 2, 4, 8, 16, 20, 30};
// Settling times in time constants at the breakpoints of -ln(eps), per order.
constexpr std::array<std::array<double, 8>, 8> kSettleTime = {{
    {0.5, 1.0, 2.0, 4.0, 8.0, 16.0, 20.0, 30.0},
    {1.358, 2.147, 3.505, 5.937, 10.44, 19.0, 23.19, 33.5},
    {2.261, 3.259, 4.878, 7.631, 12.52, 21.54, 25.89, 36.58},
    {3.182, 4.352, 6.187, 9.208, 14.43, 23.85, 28.35, 39.31},
    {4.114, 5.434, 7.457, 10.71, 16.23, 26.02, 30.65, 41.7},
    {5.054, 6.509, 8.698, 12.17, 17.95, 28.08, 32.83, 44.34},
    {5.999, 7.576, 9.919, 13.58, 19.62, 30.05, 34.92, 46.77},
    {6.948, 8.639, 11.12, 14.97, 21.24, 31.97, 36.95, 48.85},
}};

void checkOrder(uint64_t order) {
  if (order > 8) {
    OX_THROW(OXAPIException("Illegal order for demodulator."));
  }
}

double reciprocal(double factor, double y) {
  // std::max would turn a NaN argument into the floor; NaN must stay NaN.
  return factor / (2.0 * kPi * (y < kFloor ? kFloor : y));
}

}  // namespace

double getFactor(uint64_t order, const DemodFilterFactorTable& table) {
  if (order == 0) {
    return 1.0;
  }
  checkOrder(order);
  return table[order - 1];
}

double DemodulatorFilter::factor3dB() const { return getFactor(order, kDemodFactor3dB); }

double DemodulatorFilter::tcToBandwidth3dB(double timeConstant) const {
  return reciprocal(factor3dB(), timeConstant);
}

double DemodulatorFilter::bandwidth3dBToTc(double bandwidth) const {
  return reciprocal(factor3dB(), bandwidth);
}

double DemodulatorFilter::tcToNepBandwidth(double timeConstant) const {
  return reciprocal(getFactor(order, kDemodFactorNep), timeConstant);
}

double DemodulatorFilter::nepBandwidthToTc(double bandwidth) const {
  return reciprocal(getFactor(order, kDemodFactorNep), bandwidth);
}

double DemodulatorFilter::bandwidth3dBToNep(double bandwidth) const {
  return bandwidth * getFactor(order, kDemodFactorNep) / factor3dB();
}

double DemodulatorFilter::settlingTimeInTc(double eps) const {
  // The table has no row beyond order 8; reading past it would be garbage.
  checkOrder(order);
  const auto& row = kSettleTime[order == 0 ? 0 : order - 1];
  const double x = -std::log(eps < kFloor ? kFloor : eps);
  const auto upper = std::upper_bound(kSettleX.begin(), kSettleX.end(), x);
  if (std::isnan(x) || upper == kSettleX.end()) {
    return row.back();
  }
  if (upper == kSettleX.begin()) {
    return row.front();
  }
  const auto i2 = static_cast<size_t>(upper - kSettleX.begin());
  const size_t i1 = i2 - 1;
  const double x1 = kSettleX[i1];
  const double x2 = kSettleX[i2];
  return row[i2] + (row[i1] - row[i2]) * (x - x2) / (x1 - x2);
}

}  // namespace orvex
