// The asynchronous layer's costs, each set beside a baseline measured in the
// same run:
// - a blocking call through BlockingConnectionAdapter over a connection
//   that answers at once, on a "capnp_conn" thread, beside a bare
//   kj::Executor::executeSync round trip to the same loop (ratio_p50);
// - FairQueue::push of double records spread over 100 paths, beside a bare
//   copy of the same record words into a fresh array of their size
//   (throughput ratio), and the heap bytes held per queued record against
//   the record's own bytes (held_per_record_ratio).
#include "io/protocol/session/client-async/blocking_connection_adapter.hpp"
#include "io/protocol/session/client-async/fair_queue.hpp"
#include "support/scripted_async_connection.hpp"
#include "utils/kj/executors_factory.hpp"
#include "utils/kj/thread_local_execution_context.hpp"

#include <benchmark/benchmark.h>
#include <capnp/message.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace orvex;
using Clock = std::chrono::steady_clock;

double nanos(Clock::duration d) { return std::chrono::duration<double, std::nano>(d).count(); }

// Reorders the caller's samples in place, which is harmless here because they are read only once
// afterwards. With an even count it takes the upper of the two middle values: of 4 samples, index
// 2, the third smallest. An empty vector gives 0, which the ratio's guard then turns into 0.
double median(std::vector<double>& samples) {
  if (samples.empty()) return 0.0;
  auto mid = samples.begin() + static_cast<std::ptrdiff_t>(samples.size() / 2);
  std::nth_element(samples.begin(), mid, samples.end());
  return *mid;
}

void BM_BlockingRoundTrip(benchmark::State& state) {
  // Declared first so that it is destroyed last: the adapter's executor and the `bare` reference
  // below both belong to this thread's loop.
  auto loop = kj_asio::makeKjIoContextThread("capnp_conn", kj_asio::terminatingExceptionHandler());
  auto script = std::make_shared<testing::AsyncScript>();
  script->recordCalls = false;
  BlockingConnectionAdapter adapter(kj_asio::makeExecutor(loop),
                                    std::make_unique<testing::ScriptedAsyncConnection>(script),
                                    BlockingConnectionAdapter::defaultTimeout);
  const kj::Executor& bare = *(*loop)->getContext().executor;
  const NodePath path("/dev1/demods/0/rate");
  std::vector<double> ours, baseline;
  for (auto _ : state) {
    const auto begin = Clock::now();
    // The empty function leaves only the cost of waking the loop thread and waiting for its
    // answer. Timing it right before the adapter call, in the same iteration, exposes both to the
    // same machine load.
    bare.executeSync([] {});
    const auto middle = Clock::now();
    benchmark::DoNotOptimize(adapter.getIntegerData(path));
    const auto end = Clock::now();
    baseline.push_back(nanos(middle - begin));
    ours.push_back(nanos(end - middle));
  }
  const double p50 = median(ours), bare50 = median(baseline);
  state.counters["p50_ns"] = p50;
  state.counters["bare_p50_ns"] = bare50;
  state.counters["ratio_p50"] = bare50 > 0 ? p50 / bare50 : 0;
}
// Real time, because the calling thread sleeps while the loop thread works and its CPU time would
// miss that wait.
BENCHMARK(BM_BlockingRoundTrip)->UseRealTime();

constexpr int kPaths = 100;
constexpr int kRecords = 1000000;

// One ready-made record per path, built outside the timed loops. The readers point into the
// builders' memory, so `messages` must live as long as `readers`.
struct Records {
  Records() {
    for (int p = 0; p < kPaths; ++p) {
      auto& m = messages.emplace_back(std::make_unique<capnp::MallocMessageBuilder>());
      auto root = m->initRoot<orvex_capnp::AnnotatedValue>();
      auto meta = root.initMetadata();
      meta.setTimestamp(1);
      meta.setPath("/dev1234/demods/" + std::to_string(p) + "/sample.x");
      root.initValue().setDouble(0.5 * p);
      readers.push_back(m->getRoot<orvex_capnp::AnnotatedValue>().asReader());
      // The record's words as one flat message, for the baseline copy.
      auto& flat = flats.emplace_back(readers.back().totalSize().wordCount + 1);
      capnp::FlatMessageBuilder builder(kj::arrayPtr(flat.data(), flat.size()));
      builder.setRoot(readers.back());
    }
  }
  std::vector<std::unique_ptr<capnp::MallocMessageBuilder>> messages;
  std::vector<orvex_capnp::AnnotatedValue::Reader> readers;
  std::vector<std::vector<capnp::word>> flats;
};

void BM_FairQueuePush(benchmark::State& state) {
  static Records records;
  auto context = kj_asio::getThreadLocalExecutionContext();
  double ours = 0, baseline = 0, heldRatio = 0;
  for (auto _ : state) {
    {
      // Scoped to the inner block so that the copies are freed before the heap is measured for the
      // queue. Reserving first keeps the vector's growth out of the timing.
      std::vector<kj::Array<capnp::word>> copies;
      copies.reserve(kRecords);
      const auto begin = Clock::now();
      for (int i = 0; i < kRecords; ++i) {
        const auto& flat = records.flats[static_cast<std::size_t>(i % kPaths)];
        auto copy = kj::heapArray<capnp::word>(flat.size());
        std::memcpy(copy.begin(), flat.data(), flat.size() * sizeof(capnp::word));
        copies.push_back(kj::mv(copy));
      }
      baseline += nanos(Clock::now() - begin);
    }
    // Read before the queue exists, so its own allocations count as held too; the second reading
    // comes while it is still alive.
    const auto heldBefore = mallinfo2().uordblks;
    FairQueue queue(context->getTimer(), 320000000);
    const auto begin = Clock::now();
    // Takes the records in the same order as the baseline: neighbouring pushes go to different
    // paths, and each path receives 10000.
    for (int i = 0; i < kRecords; ++i) queue.push(records.readers[static_cast<std::size_t>(i % kPaths)]);
    ours += nanos(Clock::now() - begin);
    const double held = static_cast<double>(mallinfo2().uordblks - heldBefore);
    // Eight bytes per word, plus the root pointer. The first record can stand for all: paths of 26
    // or 27 characters with their terminator both fill 4 words. The last iteration's figure is the
    // one reported.
    heldRatio = held / kRecords / (8.0 * static_cast<double>(records.readers[0].totalSize().wordCount + 1));
  }
  state.counters["push_ns_per_record"] = ours / state.iterations() / kRecords;
  state.counters["copy_ns_per_record"] = baseline / state.iterations() / kRecords;
  // Times are inverted to compare throughput: 30 ns per copy against 60 ns per push gives 0.5.
  state.counters["throughput_ratio"] = ours > 0 ? baseline / ours : 0;
  state.counters["held_per_record_ratio"] = heldRatio;
}
BENCHMARK(BM_FairQueuePush)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
