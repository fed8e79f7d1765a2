// The cost of a node made by the factory for an arriving path, beside the
// bare construction of the same container with its one chunk in the same run:
//   makeEmptyNode/<value type>   the factory's node, destroyed again;
//   bareContainer/<value type>   the container of that type built directly;
//   factory_vs_bare = factory / bare time (the switch on the value type and
//                     the refusal check are all the factory adds).

#include "oxInterface/oxCore/nodedata/OxData.hpp"
#include "oxInterface/oxCore/nodedata/OxNodeFactory.hpp"
#include "oxInterface/oxCore/nodedata/VectorDataNodes.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

namespace orvex {
namespace {

using Clock = std::chrono::steady_clock;

template <class T>
std::unique_ptr<OxNode> bare() {
  auto node = std::make_unique<oxData<T>>(true);
  node->setChunkCount(1);
  return node;
}

std::unique_ptr<OxNode> bareFor(uint32_t valueType) {
  return valueType == 67 ? bare<CoreVectorData>() : bare<CoreDouble>();
}

void BM_MakeEmptyNode(benchmark::State& state) {
  const auto valueType = static_cast<uint32_t>(state.range(0));
  double factorySeconds = 0;
  double bareSeconds = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    auto node = makeEmptyNode(valueType, OX_API_LEVEL_6);
    benchmark::DoNotOptimize(node.get());
    node.reset();
    factorySeconds += std::chrono::duration<double>(Clock::now() - start).count();

    start = Clock::now();
    auto direct = bareFor(valueType);
    benchmark::DoNotOptimize(direct.get());
    direct.reset();
    bareSeconds += std::chrono::duration<double>(Clock::now() - start).count();
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["factory_ns"] = factorySeconds / n * 1e9;
  state.counters["bare_ns"] = bareSeconds / n * 1e9;
  state.counters["factory_vs_bare"] = factorySeconds / bareSeconds;
}
BENCHMARK(BM_MakeEmptyNode)->Arg(32)->Arg(67);

}  // namespace
}  // namespace orvex
