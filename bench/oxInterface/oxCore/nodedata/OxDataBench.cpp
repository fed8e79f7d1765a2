// Costs of the chunked node container against a plain copy of the same bytes
// measured in the same run:
//   append/<detect>      appendData of a 65536-sample event; memcpy of the
//                        event's bytes into a reserved vector;
//                        append_vs_memcpy = memcpy seconds / append seconds.
//   makeDataChunk        a chunk of 10^6 records cut from a source node;
//                        memcpy of the records it copies; ratio as above.
//   resample/<path>      10^6 samples onto 10^4 columns on the aligned
//                        (fast) and the general grid; ratio to memcpy of the
//                        source records.
//   shiftBuffer          recycling chunks in steady state; allocations per
//                        shift, counted by the program's operator new.

#include "../AllocationCount.hpp"
#include "oxInterface/oxCore/nodedata/OxData.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

namespace orvex {
namespace {

using Clock = std::chrono::steady_clock;
using DoubleNode = oxData<CoreDouble>;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void stampEvent(OXEvent& event, uint64_t first, uint64_t step) {
  for (uint32_t i = 0; i < event.count; ++i) {
    const uint64_t t = first + i * step;
    const double v = static_cast<double>(i);
    std::memcpy(event.data + 16 * i, &t, 8);
    std::memcpy(event.data + 16 * i + 8, &v, 8);
  }
}

std::unique_ptr<OXEvent> makeDoubleEvent(uint32_t count) {
  auto event = std::make_unique<OXEvent>();
  std::memset(event.get(), 0, offsetof(OXEvent, data));
  event->valueType = OX_VALUE_TYPE_DOUBLE;
  event->count = count;
  std::strcpy(reinterpret_cast<char*>(event->path), "/DEV1/DEMODS/0/SAMPLE");
  stampEvent(*event, 0, 10);
  return event;
}

void BM_AppendData(benchmark::State& state) {
  const bool detect = state.range(0) != 0;
  constexpr uint32_t count = 65536;
  auto event = makeDoubleEvent(count);
  const std::size_t bytes = std::size_t{count} * 16;
  DoubleNode node(true);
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
    stampEvent(*event, next, 10);
    next += std::size_t{count} * 10;
    node.chunks().back()->data.clear();
    auto start = Clock::now();
    node.appendData(*event);
    appendSeconds += secondsSince(start);

    plain.clear();
    start = Clock::now();
    plain.insert(plain.end(), event->data, event->data + bytes);
    benchmark::DoNotOptimize(plain.data());
    copySeconds += secondsSince(start);
  }
  state.counters["append_MBps"] = bytes * state.iterations() / appendSeconds / 1e6;
  state.counters["memcpy_MBps"] = bytes * state.iterations() / copySeconds / 1e6;
  state.counters["append_vs_memcpy"] = copySeconds / appendSeconds;
}
BENCHMARK(BM_AppendData)->Arg(0)->Arg(1)->ArgName("detect");

std::shared_ptr<DoubleNode> bigSource(std::size_t count, uint64_t minDelta) {
  auto source = std::make_shared<DoubleNode>(true);
  source->setChunkCount(1);
  auto& chunk = *source->chunks().back();
  chunk.data.reserve(count);
  for (std::size_t i = 0; i < count; ++i)
    chunk.data.push_back(CoreDouble(i * 10, static_cast<double>(i % 1000)));
  chunk.timing.minDelta = minDelta;
  chunk.timing.lastTimestamp = (count - 1) * 10;
  return source;
}

void BM_MakeDataChunk(benchmark::State& state) {
  constexpr std::size_t count = 1000000;
  const auto source = bigSource(count + 2, 10);
  DoubleNode node(true);
  std::vector<CoreDouble> plain(count);
  double makeSeconds = 0;
  double copySeconds = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    node.makeDataChunk(source.get(), 10, (count + 1) * 10, 0, false);
    makeSeconds += secondsSince(start);
    benchmark::DoNotOptimize(node.chunks().back()->data.data());
    node.setChunkCount(0);

    start = Clock::now();
    std::memcpy(plain.data(), source->chunks()[0]->data.data() + 1, count * sizeof(CoreDouble));
    benchmark::DoNotOptimize(plain.data());
    copySeconds += secondsSince(start);
  }
  state.counters["make_vs_memcpy"] = copySeconds / makeSeconds;
}
BENCHMARK(BM_MakeDataChunk)->Unit(benchmark::kMillisecond);

void BM_Resample(benchmark::State& state) {
  const bool aligned = state.range(0) != 0;
  constexpr std::size_t count = 1000000;
  constexpr std::size_t columns = 10000;
  // Aligned: the source step is the grid step. General: 100 samples a column.
  const uint64_t gridDelta = aligned ? 10 : 1000;
  const auto source = bigSource(count, aligned ? 10 : 7);
  std::vector<CoreDouble> plain(count);
  double resampleSeconds = 0;
  double copySeconds = 0;
  for (auto _ : state) {
    DoubleNode node(true);
    GridCounters counters;
    auto start = Clock::now();
    node.makeDataChunkResampled(source.get(), counters, 0, gridDelta, 0, columns, 2, 0, false, 0, 1, 0);
    resampleSeconds += secondsSince(start);
    benchmark::DoNotOptimize(node.chunks().back()->data.data());

    start = Clock::now();
    std::memcpy(plain.data(), source->chunks()[0]->data.data(), count * sizeof(CoreDouble));
    benchmark::DoNotOptimize(plain.data());
    copySeconds += secondsSince(start);
  }
  state.counters["resample_vs_memcpy"] = copySeconds / resampleSeconds;
}
BENCHMARK(BM_Resample)->Arg(1)->Arg(0)->ArgName("aligned")->Unit(benchmark::kMillisecond);

void BM_ShiftBuffer(benchmark::State& state) {
  DoubleNode node(true);
  node.setChunkCount(4);
  for (const auto& chunk : node.chunks()) chunk->data.assign(1000, CoreDouble(1, 1.0));
  // Settle: every buffer has been recycled once.
  for (int i = 0; i < 8; ++i) {
    node.shiftBuffer();
    node.chunks().back()->data.assign(1000, CoreDouble(1, 1.0));
  }
  const uint64_t before = bench::allocationCount();
  for (auto _ : state) {
    node.shiftBuffer();
    node.chunks().back()->data.resize(1000);
  }
  state.counters["allocations_per_shift"] =
      static_cast<double>(bench::allocationCount() - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ShiftBuffer);

}  // namespace
}  // namespace orvex
