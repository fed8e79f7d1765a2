// The sweeper's per-point statistics read in place from polled events of
// 65,536 demodulator or impedance samples (one event of demodulator samples
// fills the 4 MiB value area; the impedance samples, 80 bytes each, come in
// an event of 51,200, the 52,428 that fit rounded down to a multiple of
// 1,024, and one of the remaining 14,336), against accumulating the same
// quantities of the same values, decoded beforehand into plain arrays, with
// RunningStatistics::add in the same run. "ratio" is samples/s of update
// divided by samples/s of the plain accumulation (goal: at least 0.8).

#include "modules/sweeper/event_statistics.hpp"
#include "oxInterface/oxCore/signals/CoreSamples.hpp"
#include "utils/numeric/numeric.hpp"
#include "utils/numeric/running_statistics.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kSamples = 65536;

using Events = std::vector<std::unique_ptr<OXEvent>>;

// Poll records of `kSamples` values of `stride` bytes in all, as many per
// record as fit: a time stamp, then doubles (the 32-bit words at 40 and 44
// left 0).
Events makeEvents(uint32_t valueType, std::size_t stride) {
  const std::size_t perEvent =
      std::min<std::size_t>(kSamples, OX_EVENT_DATA_SIZE / stride) & ~std::size_t{1023};
  std::mt19937_64 random(7);
  std::normal_distribution<double> normal(0.3, 1.0);
  Events events;
  for (std::size_t first = 0; first < kSamples; first += perEvent) {
    auto event = std::make_unique<OXEvent>();
    event->valueType = valueType;
    event->count = static_cast<uint32_t>(std::min(perEvent, kSamples - first));
    event->value = event->data;
    for (std::size_t i = 0; i < event->count; ++i) {
      uint8_t* record = event->data + i * stride;
      const uint64_t timestamp = 1000 + first + i;
      std::memcpy(record, &timestamp, 8);
      for (std::size_t offset = 8; offset + 8 <= stride; offset += 8) {
        if (offset == 40) continue;
        const double v = normal(random);
        std::memcpy(record + offset, &v, 8);
      }
    }
    events.push_back(std::move(event));
  }
  return events;
}

// The quantities update adds per sample, as columns.
struct Columns {
  std::vector<std::vector<double>> values;  // [quantity][sample]
  std::size_t xColumn, yColumn;             // r and the phase come from these
};

Columns columnsOf(const Events& events, std::size_t stride, std::initializer_list<std::size_t> offsets,
                  std::size_t xOffset, std::size_t yOffset) {
  Columns c;
  for (const std::size_t offset : offsets) {
    std::vector<double> column;
    column.reserve(kSamples);
    for (const auto& event : events) {
      for (std::size_t i = 0; i < event->count; ++i) {
        double v;
        std::memcpy(&v, event->data + i * stride + offset, 8);
        column.push_back(v);
      }
    }
    if (offset == xOffset) c.xColumn = c.values.size();
    if (offset == yOffset) c.yColumn = c.values.size();
    c.values.push_back(std::move(column));
  }
  return c;
}

double plainAccumulation(const Columns& c, std::size_t quantities) {
  std::vector<orvex::RunningStatistics> statistics(quantities);
  const auto& x = c.values[c.xColumn];
  const auto& y = c.values[c.yColumn];
  for (std::size_t i = 0; i < kSamples; ++i) {
    std::size_t q = 0;
    for (const auto& column : c.values) statistics[q++].add(column[i]);
    statistics[q++].add(orvex::hypotenuse(x[i], y[i]));
    statistics[q++].add(orvex::phaseAngle(x[i], y[i]));
  }
  return statistics[0].mean();
}

void run(benchmark::State& state, uint32_t valueType, const Events& events, const Columns& columns,
         std::size_t quantities) {
  auto statistics = orvex::detail::makeEventStatistics(valueType, 6, 0, 0, false);
  double updateSeconds = 0;
  double plainSeconds = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    statistics->reset();
    for (const auto& event : events) {
      statistics->setReadPosition(0);
      benchmark::DoNotOptimize(statistics->update(*event, 0, kSamples + 1));
    }
    const auto t1 = Clock::now();
    benchmark::DoNotOptimize(plainAccumulation(columns, quantities));
    const auto t2 = Clock::now();
    updateSeconds += std::chrono::duration<double>(t1 - t0).count();
    plainSeconds += std::chrono::duration<double>(t2 - t1).count();
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["update_samples_per_s"] = kSamples * iterations / updateSeconds;
  state.counters["add_samples_per_s"] = kSamples * iterations / plainSeconds;
  state.counters["ratio"] = plainSeconds / updateSeconds;
}

void DemodUpdate(benchmark::State& state) {
  const Events events = makeEvents(OX_VALUE_TYPE_DEMOD_SAMPLE, 64);
  // x, y, frequency, auxin0, auxin1, then r and the phase.
  const Columns columns = columnsOf(events, 64, {8, 16, 24, 48, 56}, 8, 16);
  run(state, OX_VALUE_TYPE_DEMOD_SAMPLE, events, columns, 7);
}
BENCHMARK(DemodUpdate)->Unit(benchmark::kMicrosecond);

void ImpedanceUpdate(benchmark::State& state) {
  const Events events = makeEvents(OX_VALUE_TYPE_IMPEDANCE_SAMPLE, 80);
  // real, imaginary, frequency, param0, param1, drive, bias, then |z| and
  // the phase.
  const Columns columns = columnsOf(events, 80, {8, 16, 24, 48, 56, 64, 72}, 8, 16);
  run(state, OX_VALUE_TYPE_IMPEDANCE_SAMPLE, events, columns, 9);
}
BENCHMARK(ImpedanceUpdate)->Unit(benchmark::kMicrosecond);

}  // namespace
