// Cost of the device node-property rules: parsing the embedded document and
// looking paths up on one and on several threads sharing one instance.

#include "nodes/common/device_node_props.hpp"
#include "nodes/common/node_props.hpp"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <string>
#include <vector>

namespace orvex {
namespace {

// The parse runs once, in the first call, and C++ makes other threads that arrive meanwhile wait
// for it. Callers fetch the reference before their timed loop, so the parse stays out of their
// figures.
const NodeProps& sharedProps() {
  static const NodeProps props(makeDeviceNodePropsContext());
  return props;
}

// Built once and then only read, so threads can share it: 40 paths, with the five kinds
// interleaved so that consecutive indices ask for different kinds.
const std::vector<std::string>& samplePaths() {
  static const std::vector<std::string> paths = [] {
    std::vector<std::string> p;
    for (int i = 0; i < 8; ++i) {
      const std::string n = std::to_string(i);
      p.push_back("/dev8/demods/" + n + "/rate");
      p.push_back("/dev8/auxouts/" + n + "/outputselect");
      p.push_back("/dev8/sigouts/0/amplitudes/" + n);
      p.push_back("/dev12000/qachannels/" + n + "/generator/waveforms/" + n + "/wave");
      p.push_back("/ox/mds/groups/" + n + "/status");
    }
    return p;
  }();
  return paths;
}

void BM_ParseEmbeddedDocument(benchmark::State& state) {
  std::size_t heapBytes = 0;
  for (auto _ : state) {
    const std::size_t before = mallinfo2().uordblks;
    NodeProps props(makeDeviceNodePropsContext());
    // Read while props is still alive, so the difference is what the instance keeps, without the
    // temporaries the parse has already freed. Each iteration overwrites the value and the counter
    // shows the last one.
    heapBytes = mallinfo2().uordblks - before;
    benchmark::DoNotOptimize(props.rules().data());
  }
  state.counters["documentBytes"] = static_cast<double>(deviceNodePropsArray().size);
  state.counters["heapBytesKept"] = static_cast<double>(heapBytes);
}
BENCHMARK(BM_ParseEmbeddedDocument)->Unit(benchmark::kMillisecond);

void BM_FindItemCached(benchmark::State& state) {
  const NodeProps& props = sharedProps();
  const auto& paths = samplePaths();
  // Staggers the threads over the list: thread 1 starts at path 7, thread 5 at 35, and thread 6 at
  // 42 % 40 = 2, so eight threads have eight different starts.
  std::size_t k = static_cast<std::size_t>(state.thread_index()) * 7;
  for (auto _ : state) {
    benchmark::DoNotOptimize(&props.findItem(paths[k++ % paths.size()]));
  }
  state.SetItemsProcessed(state.iterations());
}
// Wall time makes waiting between the threads visible in the rate, which CPU time would hide.
BENCHMARK(BM_FindItemCached)->Threads(1)->Threads(8)->UseRealTime();

// The client session's question before every vector write.
void BM_PreprocessorChoice(benchmark::State& state) {
  const NodeProps& props = sharedProps();
  const auto& paths = samplePaths();
  std::size_t k = static_cast<std::size_t>(state.thread_index()) * 7;
  for (auto _ : state) {
    const std::string& path = paths[k++ % paths.size()];
    // Paths without the property cost this check alone, so the time per item is an average over
    // the mix of paths.
    if (props.hasPropertyWithPrefix(path, kPreprocessorProperty)) {
      benchmark::DoNotOptimize(&props.getPreprocessor(path, "TRQ"));
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PreprocessorChoice)->Threads(1)->Threads(8)->UseRealTime();

void BM_GetPropertyWithDevice(benchmark::State& state) {
  const NodeProps& props = sharedProps();
  const auto& paths = samplePaths();
  std::size_t k = static_cast<std::size_t>(state.thread_index()) * 7;
  for (auto _ : state) {
    benchmark::DoNotOptimize(props.getProperty(paths[k++ % paths.size()], "desc", "VRXLI"));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetPropertyWithDevice)->Threads(1)->Threads(8)->UseRealTime();

// First look-ups of new paths: matching, building and inserting items.
void BM_FindItemUncached(benchmark::State& state) {
  // An instance of its own: the shared one would keep the items inserted here and carry them into
  // the other benchmarks.
  NodeProps props(makeDeviceNodePropsContext());
  uint64_t n = 0;
  for (auto _ : state) {
    // The counter gives every iteration a path not seen before, /dev0, /dev1 and so on; building
    // the string is part of the time.
    benchmark::DoNotOptimize(&props.findItem("/dev" + std::to_string(n++) + "/demods/3/timeconstant"));
  }
  state.SetItemsProcessed(state.iterations());
}
// A fixed count bounds the growth of the instance at 20000 paths and keeps runs comparable.
BENCHMARK(BM_FindItemUncached)->Iterations(20000);

}  // namespace
}  // namespace orvex
