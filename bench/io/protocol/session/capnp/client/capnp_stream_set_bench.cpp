// The Cap'n Proto kernel connection's two roads measured beside a baseline
// in the same run:
// - 10^6 doubles streamed by the test kernel on 1, 10 and 100 paths into a
//   FairQueue and taken out into events, beside the binary-message
//   connection polling the same number of single doubles on as many paths
//   from a stream peer (ratio_to_binmsg, goal >= 0.5), a bare Cap'n Proto
//   client that only counts the values the kernel sends (the pace of kernel
//   and RPC), and one that also reads each record's path, time stamp and
//   value (the pace of the dependency's own decode of the same replies:
//   bare_decode_to_binmsg is what the dependency allows, ratio_to_bare_decode
//   what the queue costs beside it). Five rounds of each, alternating; a
//   figure is of each side's fastest round, its capacity, which a shared
//   machine disturbs least. The measure: ratio_to_bare_decode, the best
//   pace of the queue road over the best pace of the bare decode of the
//   same replies in the same run (its limit, 1); the goal is 0.9 or more
//   at every path count, in two runs on a quiet machine. Every round's
//   paces go to stderr. And the copy of records into the
//   queue beside a memcpy of their words;
// - set latency (listing and write) beside a read, and 10^4 asynchronous
//   sets closed by sync beside 10^4 plain sets.
#include "capnpkernel/test_kernel.hpp"
#include "io/protocol/capnp/common/rpc_client.hpp"
#include "io/protocol/capnp/session/session_protocol.hpp"
#include "io/protocol/session/binmsg/client/binmsg_connection.hpp"
#include "io/protocol/session/capnp/client/capnp_proto_connection.hpp"
#include "io/protocol/session/capnp/client/server_value_conversion.hpp"
#include "io/protocol/session/client-async/fair_queue.hpp"
#include "simserver/sim_stream_peer.hpp"
#include "utils/kj/thread_local_execution_context.hpp"

#include <benchmark/benchmark.h>
#include <capnp/message.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace orvex;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kStreamValues = 1000000;
constexpr std::size_t kKernelBatch = 256;

double seconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

std::string amplitudePath(std::size_t n) { return "/dev8000/sigouts/" + std::to_string(n) + "/amplitudes/0"; }

template <class T>
T valueOf(kj_asio::Hopefully<T>&& result, kj::WaitScope& ws) {
  return kj::mv(result).takePromise().wait(ws).unwrap();
}

// A kernel of `paths` double nodes that follows every subscription with its
// share of kStreamValues values.
std::unique_ptr<testing::TestKernel> burstKernel(std::size_t paths) {
  simserver::SimNodeTree tree;
  for (std::size_t n = 0; n < paths; ++n) tree.setDouble(amplitudePath(n), 0.5);
  auto kernel = std::make_unique<testing::TestKernel>(std::move(tree));
  kernel->setBurst(kStreamValues / paths, kKernelBatch);
  return kernel;
}

// Values out of the queue into events until `count` have come; the seconds taken.
double drainQueue(FairQueue& queue, OXEvent& event, std::size_t count, kj::WaitScope& ws) {
  std::size_t taken = 0;
  const auto begin = Clock::now();
  while (taken < count) {
    event.valueType = 0;
    event.count = 0;
    queue
        .consume(
            [&event](FairQueue::PathQueue& path) {
              return capnp_client::fillEventFromQueue(path.path(), path.records().begin(),
                                                      path.records().end(), path.numbers().begin(),
                                                      path.numbers().end(), event);
            },
            [&event] { event.valueType = 0; }, 5000ms)
        .takePromise()
        .wait(ws)
        .unwrap();
    if (event.valueType == 0) break;  // the kernel stopped short
    taken += event.count;
  }
  benchmark::DoNotOptimize(event.data[16]);
  return taken < count ? 0 : seconds(begin, Clock::now());
}

double capnpValuesPerSecond(std::size_t paths) {
  const auto kernel = burstKernel(paths);
  auto context = kj_asio::getThreadLocalExecutionContext();
  auto& ws = context->getWaitScope();
  FairQueue queue(context->getTimer(), 320000000);
  double took = 0;
  {
    capnp_client::CapnProtoConnection connection(context->getNetwork(), context->getTimer(), queue);
    valueOf(connection.connect("127.0.0.1", kernel->port(), 6), ws);
    auto event = std::make_unique<OXEvent>();
    const auto begin = Clock::now();
    for (std::size_t n = 0; n < paths; ++n) valueOf(connection.subscribe(NodePath(amplitudePath(n))), ws);
    // Every subscription's first value, then its burst.
    const double drained = drainQueue(queue, *event, kStreamValues + paths, ws);
    took = drained == 0 ? 0 : seconds(begin, Clock::now());
    connection.disconnect();
  }
  for (int turn = 0; turn < 4; ++turn) kj::evalLater([]() {}).wait(ws);
  return took == 0 ? 0 : static_cast<double>(kStreamValues + paths) / took;
}

// Counts what the kernel streams and keeps nothing: the pace of the kernel
// and the RPC alone; with `decode`, it also reads every record's path, time
// stamp and value, as the queue must: the pace of the dependency's decode.
class CountingHandle final : public orvex_capnp::StreamingHandle::Server {
 public:
  CountingHandle(std::size_t& count, bool decode) : count_(count), decode_(decode) {}

 protected:
  kj::Promise<void> sendValues(SendValuesContext context) override {
    const auto values = context.getParams().getValues();
    count_ += values.size();
    if (decode_) {
      double sum = 0;
      std::size_t pathBytes = 0;
      for (auto value : values) {
        const auto metadata = value.getMetadata();
        pathBytes += metadata.getPath().size();
        sum += static_cast<double>(metadata.getTimestamp()) + value.getValue().getDouble();
      }
      benchmark::DoNotOptimize(sum);
      benchmark::DoNotOptimize(pathBytes);
    }
    return kj::READY_NOW;
  }

 private:
  std::size_t& count_;
  bool decode_;
};

double bareValuesPerSecond(std::size_t paths, bool decode) {
  const auto kernel = burstKernel(paths);
  auto context = kj_asio::getThreadLocalExecutionContext();
  auto& ws = context->getWaitScope();
  double took = 0;
  {
    auto rpc = kj_asio::RpcClient::launch(context->getNetwork(), "127.0.0.1", kernel->port(),
                                          capnp_session::sessionReaderOptions(),
                                          capnp_session::sessionConnectionHeader().size())
                   .wait(ws);
    auto session = rpc->bootstrap().castAs<orvex_capnp::Session>();
    std::size_t count = 0;
    const std::vector<uint8_t> clientId(16, 1);
    const auto begin = Clock::now();
    for (std::size_t n = 0; n < paths; ++n) {
      auto request = session.subscribeRequest();
      auto subscription = request.initSubscription();
      subscription.setPath(amplitudePath(n));
      subscription.setHandle(kj::heap<CountingHandle>(count, decode));
      subscription.setClientId(kj::arrayPtr(clientId.data(), clientId.size()));
      request.send().wait(ws);
    }
    const auto deadline = begin + 30s;
    while (count < kStreamValues + paths && Clock::now() < deadline) {
      context->getTimer().afterDelay(100 * kj::MICROSECONDS).wait(ws);
    }
    if (count >= kStreamValues + paths) took = seconds(begin, Clock::now());
  }
  for (int turn = 0; turn < 4; ++turn) kj::evalLater([]() {}).wait(ws);
  return took == 0 ? 0 : static_cast<double>(kStreamValues + paths) / took;
}

double binmsgValuesPerSecond(std::size_t paths) {
  const auto ring = std::make_shared<const simserver::StreamRing>(
      simserver::smallValueRing(static_cast<uint32_t>(paths), 8u << 20));
  simserver::StreamPeer peer(ring);
  BinmsgConnection connection;
  connection.connect("127.0.0.1", peer.port(), 6);
  auto event = std::make_unique<OXEvent>();
  const auto begin = Clock::now();
  connection.subscribe(NodePath(amplitudePath(0)));
  std::size_t taken = 0;
  while (taken < kStreamValues) {
    connection.poll(*event, 100ms);
    if (event->valueType != 0) taken += event->count;
  }
  benchmark::DoNotOptimize(event->data[16]);
  return static_cast<double>(taken) / seconds(begin, Clock::now());
}

constexpr int kStreamRounds = 5;

std::string pacesText(const std::vector<double>& paces) {
  std::string text;
  for (const double p : paces) text += " " + std::to_string(p / 1e6);
  return text;
}

void BM_StreamDoublesIntoQueue(benchmark::State& state) {
  const auto paths = static_cast<std::size_t>(state.range(0));
  std::vector<double> capnps, binmsgs, bares, decodes;
  for (auto _ : state) {
    for (int round = 0; round < kStreamRounds; ++round) {
      capnps.push_back(capnpValuesPerSecond(paths));
      decodes.push_back(bareValuesPerSecond(paths, true));
      binmsgs.push_back(binmsgValuesPerSecond(paths));
      bares.push_back(bareValuesPerSecond(paths, false));
    }
  }
  std::fprintf(stderr, "paths %zu rounds, 10^6 values/s: queue%s | bare decode%s | binmsg%s | bare%s\n",
               paths, pacesText(capnps).c_str(), pacesText(decodes).c_str(), pacesText(binmsgs).c_str(),
               pacesText(bares).c_str());
  const double capnp = *std::max_element(capnps.begin(), capnps.end());
  const double binmsg = *std::max_element(binmsgs.begin(), binmsgs.end());
  const double bare = *std::max_element(bares.begin(), bares.end());
  const double decoded = *std::max_element(decodes.begin(), decodes.end());
  state.counters["capnp_values_per_s"] = capnp;
  state.counters["bare_capnp_values_per_s"] = bare;
  state.counters["bare_decode_values_per_s"] = decoded;
  state.counters["binmsg_values_per_s"] = binmsg;
  state.counters["ratio_to_binmsg"] = binmsg > 0 ? capnp / binmsg : 0;
  // What the dependency allows: its own decode of the same replies.
  state.counters["bare_decode_to_binmsg"] = binmsg > 0 ? decoded / binmsg : 0;
  state.counters["ratio_to_bare_decode"] = decoded > 0 ? capnp / decoded : 0;
}
BENCHMARK(BM_StreamDoublesIntoQueue)->Arg(1)->Arg(10)->Arg(100)->Iterations(1)->Unit(benchmark::kMillisecond);

// Records as a kernel sends them, pushed into the queue (each copied into
// its path's arena) beside one memcpy of the words they take.
void BM_PushIntoQueue(benchmark::State& state) {
  constexpr unsigned kRecords = 100000;
  constexpr std::size_t kPaths = 100;
  capnp::MallocMessageBuilder message;
  auto records = message.initRoot<capnp::List<orvex_capnp::AnnotatedValue>>(kRecords);
  std::size_t words = 0;
  for (unsigned i = 0; i < kRecords; ++i) {
    auto metadata = records[i].initMetadata();
    metadata.setTimestamp(i + 1);
    metadata.setPath(amplitudePath(i % kPaths));
    records[i].initValue().setDouble(i * 0.5);
    words += records[i].totalSize().wordCount + 1;  // its own words and its root pointer
  }
  const auto reader = records.asReader();
  std::vector<capnp::word> flat(words);
  std::vector<capnp::word> copy(words);
  auto context = kj_asio::getThreadLocalExecutionContext();

  double pushing = 0, copying = 0;
  for (auto _ : state) {
    auto queue = std::make_unique<FairQueue>(context->getTimer(), 320000000);
    const auto begin = Clock::now();
    for (auto record : reader) queue->push(record);
    const auto middle = Clock::now();
    std::memcpy(copy.data(), flat.data(), words * sizeof(capnp::word));
    benchmark::ClobberMemory();
    const auto end = Clock::now();
    pushing += seconds(begin, middle);
    copying += seconds(middle, end);
    state.PauseTiming();
    queue.reset();
    state.ResumeTiming();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["push_ns_per_record"] = 1e9 * pushing / n / kRecords;
  state.counters["memcpy_ns_per_record"] = 1e9 * copying / n / kRecords;
  state.counters["ratio_to_memcpy"] = copying > 0 ? pushing / copying : 0;
}
BENCHMARK(BM_PushIntoQueue)->Iterations(20)->Unit(benchmark::kMillisecond);

double median(std::vector<double> samples) {
  std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
  return samples[samples.size() / 2];
}

struct KernelClient {
  testing::TestKernel kernel;
  kj::Own<kj_asio::ThreadLocalExecutionContext> context = kj_asio::getThreadLocalExecutionContext();
  kj::WaitScope& ws = context->getWaitScope();
  FairQueue queue{context->getTimer(), 320000000};
  capnp_client::CapnProtoConnection connection{context->getNetwork(), context->getTimer(), queue};

  KernelClient() { valueOf(connection.connect("127.0.0.1", kernel.port(), 6), ws); }
  ~KernelClient() {
    connection.disconnect();
    for (int turn = 0; turn < 4; ++turn) kj::evalLater([]() {}).wait(ws);
  }
};

const NodePath kFreq("/dev8000/oscs/0/freq");

void BM_SetLatencyBesideGet(benchmark::State& state) {
  constexpr int kSamples = 2000;
  KernelClient client;
  std::vector<double> sets, gets;
  for (auto _ : state) {
    sets.clear();
    gets.clear();
    for (int i = 0; i < kSamples; ++i) {
      const auto begin = Clock::now();
      valueOf(client.connection.setDoubleData(kFreq, 1e6 + i, SetValueMode::Plain), client.ws);
      const auto middle = Clock::now();
      benchmark::DoNotOptimize(valueOf(client.connection.getDoubleData(kFreq), client.ws));
      const auto end = Clock::now();
      sets.push_back(seconds(begin, middle));
      gets.push_back(seconds(middle, end));
    }
  }
  const double setP50 = median(sets), getP50 = median(gets);
  state.counters["set_p50_us"] = 1e6 * setP50;
  state.counters["get_p50_us"] = 1e6 * getP50;
  state.counters["ratio_to_get"] = getP50 > 0 ? setP50 / getP50 : 0;
}
BENCHMARK(BM_SetLatencyBesideGet)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_AsyncSetsAndSyncBesidePlainSets(benchmark::State& state) {
  constexpr int kSets = 10000;
  KernelClient client;
  double async = 0, plain = 0;
  for (auto _ : state) {
    const auto begin = Clock::now();
    for (int i = 0; i < kSets; ++i) {
      valueOf(client.connection.setDoubleData(kFreq, 2e6 + i, SetValueMode::Async), client.ws);
    }
    benchmark::DoNotOptimize(valueOf(client.connection.sync(), client.ws).size());
    const auto middle = Clock::now();
    for (int i = 0; i < kSets; ++i) {
      valueOf(client.connection.setDoubleData(kFreq, 3e6 + i, SetValueMode::Plain), client.ws);
    }
    const auto end = Clock::now();
    async += seconds(begin, middle);
    plain += seconds(middle, end);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["async_and_sync_ms"] = 1e3 * async / n;
  state.counters["plain_ms"] = 1e3 * plain / n;
  state.counters["speedup_over_plain"] = async > 0 ? plain / async : 0;
}
BENCHMARK(BM_AsyncSetsAndSyncBesidePlainSets)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
