// Equisampled append of aux-input, DIO, counter and impedance samples
// against a plain copy of the same event bytes, measured in the same run:
//   Append<record>/<detect>  appendData of a 65536-sample event (impedance:
//                            as many as the value area holds), with the
//                            sample-loss detector and hole filling off (0)
//                            or on (1); memcpy of the event's value bytes
//                            into a reserved vector;
//                            append_vs_memcpy = memcpy seconds / append
//                            seconds (goal: at least 0.5).

#include "oxInterface/oxCore/nodedata/OxDataAuxDio.hpp"
#include "oxInterface/oxCore/nodedata/OxDataCounterTrigger.hpp"
#include "oxInterface/oxCore/nodedata/OxDataImpedance.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

namespace orvex {
namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Every element's timestamp; the other fields keep their bytes.
void stampElements(OXEvent& event, std::size_t elementSize, uint64_t first, uint64_t step) {
  for (uint32_t i = 0; i < event.count; ++i) {
    const uint64_t t = first + i * step;
    std::memcpy(event.data + elementSize * i, &t, sizeof t);
  }
}

template <class T>
void appendRecords(benchmark::State& state, uint32_t valueType) {
  const bool detect = state.range(0) != 0;
  constexpr uint64_t step = 10;
  const std::size_t elementSize = OxDataTraits<T>::elementSize(valueType);
  // Impedance samples fill the value area sooner.
  const auto count = static_cast<uint32_t>(std::min<std::size_t>(65536, OX_EVENT_DATA_SIZE / elementSize));
  const std::size_t bytes = count * elementSize;
  auto event = std::make_unique<OXEvent>();
  std::memset(event.get(), 0, offsetof(OXEvent, data));
  event->valueType = valueType;
  event->count = count;
  std::strcpy(reinterpret_cast<char*>(event->path), "/DEV1/STREAM");
  for (std::size_t i = 0; i < bytes; ++i) event->data[i] = static_cast<uint8_t>(i * 7);

  oxData<T> node(true);
  node.setChunkCount(1);
  node.setEquisampled(true);
  node.setDetectSampleLoss(detect);
  node.setFillHoles(detect);
  node.chunks().back()->data.reserve(count);
  std::vector<uint8_t> plain;
  plain.reserve(bytes);
  uint64_t next = 0;
  double appendSeconds = 0;
  double copySeconds = 0;
  for (auto _ : state) {
    stampElements(*event, elementSize, next, step);
    next += count * step;
    node.chunks().back()->data.clear();
    auto start = Clock::now();
    node.appendData(*event);
    appendSeconds += secondsSince(start);
    benchmark::DoNotOptimize(node.chunks().back()->data.data());

    plain.clear();
    start = Clock::now();
    plain.insert(plain.end(), event->data, event->data + bytes);
    benchmark::DoNotOptimize(plain.data());
    copySeconds += secondsSince(start);
  }
  state.counters["append_MBps"] = static_cast<double>(bytes * state.iterations()) / appendSeconds / 1e6;
  state.counters["memcpy_MBps"] = static_cast<double>(bytes * state.iterations()) / copySeconds / 1e6;
  state.counters["append_vs_memcpy"] = copySeconds / appendSeconds;
}

void BM_AppendAuxIn(benchmark::State& state) {
  appendRecords<CoreAuxInSample>(state, OX_VALUE_TYPE_AUXIN_SAMPLE);
}
void BM_AppendDio(benchmark::State& state) { appendRecords<CoreDioSample>(state, OX_VALUE_TYPE_DIO_SAMPLE); }
void BM_AppendCounter(benchmark::State& state) {
  appendRecords<CoreCounterSample>(state, OX_VALUE_TYPE_COUNTER_SAMPLE);
}
void BM_AppendImpedance(benchmark::State& state) {
  appendRecords<CoreImpedanceSample>(state, OX_VALUE_TYPE_IMPEDANCE_SAMPLE);
}
BENCHMARK(BM_AppendAuxIn)->Arg(0)->Arg(1)->ArgName("detect");
BENCHMARK(BM_AppendDio)->Arg(0)->Arg(1)->ArgName("detect");
BENCHMARK(BM_AppendCounter)->Arg(0)->Arg(1)->ArgName("detect");
BENCHMARK(BM_AppendImpedance)->Arg(0)->Arg(1)->ArgName("detect");

}  // namespace
}  // namespace orvex
