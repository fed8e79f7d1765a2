// Costs of the vector nodes against plain work on the same bytes, measured
// in the same run:
//   vectorNodeCopy/<KiB>   copying a node of 100 vectors of 1 KiB and of
//                          1 MiB (copyTo into a fresh node); allocations and
//                          bytes allocated per copy beside the time: both
//                          sizes must cost the same.
//   vectorNodeAppend       a 64 MiB transfer of doubles in 16 events of one
//                          block each through appendData; append_vs_memcpy =
//                          memcpy seconds of the same bytes / append seconds.
//   waveformConversion     a completed waveform of 1 Mi uint32 words turned
//                          into complex values; conversion_vs_loop = seconds
//                          of a plain loop over the same words / conversion
//                          seconds.

#include "../AllocationCount.hpp"
#include "oxInterface/oxCore/nodedata/VectorDataNodes.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <complex>
#include <cstring>
#include <memory>
#include <vector>

namespace orvex {
namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

const char* const kPath = "/dev8047/awgs/0/waveform/waves/0";

// One event per block of a transfer of `totalBytes` of element bytes.
std::vector<std::unique_ptr<OXEvent>> transferEvents(uint64_t timestamp, std::size_t totalBytes,
                                                     std::size_t blockBytes, uint8_t elementType,
                                                     uint32_t size) {
  std::vector<std::unique_ptr<OXEvent>> events;
  const uint64_t total = totalBytes / size;
  for (std::size_t offset = 0, number = 0; offset < totalBytes; offset += blockBytes, ++number) {
    auto event = std::make_unique<OXEvent>();
    event->valueType = OX_VALUE_TYPE_VECTOR_DATA;
    event->count = 1;
    std::memset(event->path, 0, sizeof event->path);
    std::strcpy(reinterpret_cast<char*>(event->path), kPath);
    const std::size_t bytes = std::min(blockBytes, totalBytes - offset);
    VectorBlockHeader h;
    h.timestamp = timestamp;
    h.blockNumber = static_cast<uint32_t>(number);
    h.totalElements = total;
    h.blockOffset = offset / size;
    h.blockElements = static_cast<uint32_t>(bytes / size);
    h.elementType = elementType;
    std::memset(event->data, 0, kVectorBlockHeaderSize);
    writeVectorBlockHeader(event->data, h);
    std::memset(event->data + kVectorBlockHeaderSize, 0x3F, bytes);
    events.push_back(std::move(event));
  }
  return events;
}

void BM_VectorNodeCopy(benchmark::State& state) {
  const std::size_t bytes = static_cast<std::size_t>(state.range(0)) * 1024;
  oxData<CoreVectorData> node(true);
  for (uint64_t v = 0; v < 100; ++v) {
    for (const auto& event : transferEvents(1000 + v, bytes, bytes, OX_VECTOR_ELEMENT_DOUBLE, 8)) {
      node.appendData(*event);
    }
  }
  uint64_t allocations = 0;
  uint64_t allocated = 0;
  for (auto _ : state) {
    auto copy = std::make_shared<oxData<CoreVectorData>>(true);
    const uint64_t countBefore = bench::allocationCount();
    const uint64_t bytesBefore = bench::allocatedBytes();
    node.copyTo(copy, 1);
    allocations += bench::allocationCount() - countBefore;
    allocated += bench::allocatedBytes() - bytesBefore;
    benchmark::DoNotOptimize(copy->chunks().data());
  }
  state.counters["allocs_per_copy"] = static_cast<double>(allocations) / state.iterations();
  state.counters["bytes_per_copy"] = static_cast<double>(allocated) / state.iterations();
}
BENCHMARK(BM_VectorNodeCopy)->Arg(1)->Arg(1024)->ArgName("KiB");

void BM_VectorNodeAppend(benchmark::State& state) {
  constexpr std::size_t kTotal = std::size_t{64} << 20;
  constexpr std::size_t kBlock = std::size_t{4} << 20;
  // A 4 MiB block and its header do not fit one event: the blocks stop just
  // short, as a connection fills them.
  constexpr std::size_t kEventBlock = (kVectorBlockElementBytes / 8) * 8;
  static_assert(kEventBlock < kBlock);
  const auto events = transferEvents(1, kTotal, kEventBlock, OX_VECTOR_ELEMENT_DOUBLE, 8);
  double appendSeconds = 0;
  double copySeconds = 0;
  for (auto _ : state) {
    oxData<CoreVectorData> node(true);
    auto start = Clock::now();
    for (const auto& event : events) node.appendData(*event);
    appendSeconds += secondsSince(start);
    benchmark::DoNotOptimize(node.chunks().data());

    start = Clock::now();
    std::vector<uint8_t> plain;
    plain.reserve(kTotal);
    for (const auto& event : events) {
      const uint8_t* from = event->data + kVectorBlockHeaderSize;
      plain.insert(plain.end(), from, from + readVectorBlockHeader(event->data).blockElements * 8);
    }
    benchmark::DoNotOptimize(plain.data());
    copySeconds += secondsSince(start);
  }
  state.counters["append_vs_memcpy"] = copySeconds / appendSeconds;
}
BENCHMARK(BM_VectorNodeAppend)->Unit(benchmark::kMillisecond);

void BM_WaveformConversion(benchmark::State& state) {
  constexpr std::size_t kWords = std::size_t{1} << 20;
  std::vector<uint32_t> words(kWords);
  for (std::size_t i = 0; i < kWords; ++i) words[i] = static_cast<uint32_t>(i * 2654435761u) >> 14;
  TrqWaveformVectorData raw;
  assignFromArray(raw, words.data(), kWords, OX_VECTOR_ELEMENT_UINT32);
  raw.setTimestamp(1);
  double conversionSeconds = 0;
  double loopSeconds = 0;
  for (auto _ : state) {
    TrqWaveformVectorData record = raw;
    auto start = Clock::now();
    record.convertToComplex();
    conversionSeconds += secondsSince(start);
    benchmark::DoNotOptimize(record.data()->data());

    start = Clock::now();
    std::vector<std::complex<double>> plain(kWords / 2);
    for (std::size_t k = 0; k < plain.size(); ++k) {
      plain[k] = {static_cast<int32_t>(words[2 * k]) * (1.0 / 131071),
                  static_cast<int32_t>(words[2 * k + 1]) * (1.0 / 131071)};
    }
    benchmark::DoNotOptimize(plain.data());
    loopSeconds += secondsSince(start);
  }
  state.counters["conversion_vs_loop"] = loopSeconds / conversionSeconds;
}
BENCHMARK(BM_WaveformConversion)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvex
