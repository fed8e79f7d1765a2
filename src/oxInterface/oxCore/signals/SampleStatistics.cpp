#include "oxInterface/oxCore/signals/SampleStatistics.hpp"

#include "oxInterface/oxCore/signals/CoreSamples.hpp"
#include "oxInterface/oxCore/signals/TrqVectorData.hpp"
#include "utils/mem/unaligned.hpp"
#include "utils/numeric/numeric.hpp"

#include <cmath>

namespace orvex {
namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;

}  // namespace

double PhaseUnwrapper::operator()(double x) {
  const double d = x - previousPhase;
  if (d < -kPi) {
    phaseOffset += kTwoPi;
  } else if (d > kPi) {
    phaseOffset -= kTwoPi;
  }
  previousPhase = x;
  return x + phaseOffset;
}

PhaseFunction makePhaseUnwrapper(bool unwrap) {
  if (unwrap) return PhaseUnwrapper{};
  return [](double x) { return x; };
}

void DemodSampleStatistics::add(const CoreDemodSample& sample) {
  if (std::isnan(sample.x) || std::isnan(sample.y)) return;
  x.add(sample.x);
  y.add(sample.y);
  frequency.add(sample.frequency);
  r.add(hypotenuse(sample.x, sample.y));
  theta.add(phase_(phaseAngle(sample.x, sample.y)));
  auxin0.add(sample.auxIn0);
  auxin1.add(sample.auxIn1);
}

void DemodVectorStatistics::add(const TrqDemodulatorVectorData& vector) {
  const double scale = vector.scaling;
  const TrqDemodulatorVectorData::Samples samples = vector.samples();
  for (std::size_t i = 0; i < samples.count; ++i) {
    const uint8_t* sample = samples.data + i * TrqDemodulatorVectorData::kSampleBytes;
    const double sx = static_cast<double>(loadUnaligned<int64_t>(sample)) * scale;
    const double sy = static_cast<double>(loadUnaligned<int64_t>(sample + 8)) * scale;
    x.add(sx);
    y.add(sy);
    r.add(hypotenuse(sx, sy));
    theta.add(phase_(phaseAngle(sx, sy)));
  }
}

void AuxInSampleStatistics::add(const CoreAuxInSample& sample) { ch0.add(sample.ch0); }

void ImpedanceSampleStatistics::add(const CoreImpedanceSample& sample) {
  if (std::isnan(sample.realZ) || std::isnan(sample.imagZ)) return;
  realz.add(sample.realZ);
  imagz.add(sample.imagZ);
  frequency.add(sample.frequency);
  absz.add(hypotenuse(sample.realZ, sample.imagZ));
  phasez.add(phase_(phaseAngle(sample.realZ, sample.imagZ)));
  param0.add(sample.param0);
  param1.add(sample.param1);
  drive.add(sample.drive);
  bias.add(sample.bias);
  flags |= sample.flags;
}

uint64_t statisticsCount(const SampleStatistics& statistics) {
  return std::visit([](const auto& accumulator) { return accumulator.count(); }, statistics);
}

}  // namespace orvex
