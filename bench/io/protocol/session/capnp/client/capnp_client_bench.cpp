// The session client's multi-node read of 10^4 leaves from the test kernel on
// loopback, beside a bare Cap'n Proto client that sends the same listing and
// getValues and reads every value, in the same iterations; and the delivery
// of a 64 MB vector into events block by block, beside memcpy of its bytes.
#include "capnpkernel/test_kernel.hpp"
#include "io/protocol/capnp/common/rpc_client.hpp"
#include "io/protocol/capnp/session/session_protocol.hpp"
#include "io/protocol/session/capnp/client/basic_async_capnp_connection.hpp"
#include "io/protocol/session/capnp/client/server_value_conversion.hpp"
#include "utils/kj/thread_local_execution_context.hpp"

#include <benchmark/benchmark.h>
#include <capnp/message.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace orvex;
using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

void BM_GetNodesTenThousandLeaves(benchmark::State& state) {
  simserver::SimNodeTree tree;
  for (int i = 0; i < 10000; ++i) tree.setDouble("/dev8000/leaves/" + std::to_string(i) + "/value", i);
  testing::TestKernel kernel(std::move(tree));
  auto context = kj_asio::getThreadLocalExecutionContext();
  auto& ws = context->getWaitScope();
  auto rpc = kj_asio::RpcClient::launch(context->getNetwork(), "127.0.0.1", kernel.port(),
                                        capnp_session::sessionReaderOptions(),
                                        capnp_session::sessionConnectionHeader().size())
                 .wait(ws);
  auto session = rpc->bootstrap().castAs<orvex_capnp::Session>();
  capnp_client::BasicAsyncCapnpConnection connection{orvex_capnp::Session::Client(session)};
  auto event = std::make_unique<OXEvent>();
  const std::vector<uint8_t> clientId(16, 1);

  double ours = 0, bare = 0;
  for (auto _ : state) {
    const auto begin = Clock::now();
    {
      auto events = connection.getNodes("/dev8000/leaves", 0).takePromise().wait(ws).unwrap();
      for (auto& e : events) {
        while (!e->isEmpty()) e->fill(*event);
      }
      benchmark::DoNotOptimize(events.size());
    }
    const auto middle = Clock::now();
    {
      auto listing = session.listNodesRequest();
      listing.setPathExpression("/dev8000/leaves");
      listing.setFlags(6);
      listing.setClientId(kj::arrayPtr(clientId.data(), clientId.size()));
      auto paths = listing.send().wait(ws);
      auto values = session.getValuesRequest();
      values.setPaths(paths.getPaths());
      auto reply = values.send().wait(ws);
      double sum = 0;
      std::size_t pathBytes = 0;
      for (auto result : reply.getResults()) {
        sum += result.getOk().getValue().getDouble();
        pathBytes += result.getOk().getMetadata().getPath().size();
      }
      benchmark::DoNotOptimize(sum);
      benchmark::DoNotOptimize(pathBytes);
    }
    const auto end = Clock::now();
    ours += seconds(begin, middle);
    bare += seconds(middle, end);
  }
  // Let the replies in custody go before the loop does.
  for (int turn = 0; turn < 4; ++turn) kj::evalLater([]() {}).wait(ws);
  const double n = static_cast<double>(state.iterations());
  state.counters["getNodes_ms"] = 1e3 * ours / n;
  state.counters["bare_ms"] = 1e3 * bare / n;
  state.counters["ratio_to_bare"] = bare > 0 ? ours / bare : 0;
}
BENCHMARK(BM_GetNodesTenThousandLeaves)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_FillEventLargeVector(benchmark::State& state) {
  constexpr std::size_t kBytes = 64u << 20;
  capnp::MallocMessageBuilder message;
  auto root = message.initRoot<orvex_capnp::AnnotatedValue>();
  root.initMetadata().setPath("/dev8000/vec");
  root.getMetadata().setTimestamp(1);
  auto vector = root.initValue().initVectorData();
  vector.setValueType(67);
  vector.setElementType(OX_VECTOR_ELEMENT_DOUBLE);
  auto data = vector.initData(kBytes);
  std::memset(data.begin(), 0x3c, data.size());
  const auto reader = root.asReader();
  auto event = std::make_unique<OXEvent>();

  double ours = 0, copy = 0;
  for (auto _ : state) {
    const auto begin = Clock::now();
    StreamValueView view(reader);
    do {
      capnp_client::fillEventFromValue(view, *event);
    } while (!view.payloadFits());
    benchmark::DoNotOptimize(event->data[300]);
    const auto middle = Clock::now();
    const uint8_t* from = data.begin();
    for (std::size_t done = 0; done < kBytes;) {
      const std::size_t piece = std::min<std::size_t>(kBytes - done, OX_EVENT_DATA_SIZE - 296);
      std::memcpy(event->data + 296, from + done, piece);
      benchmark::ClobberMemory();
      done += piece;
    }
    const auto end = Clock::now();
    ours += seconds(begin, middle);
    copy += seconds(middle, end);
  }
  state.counters["fill_GBps"] = static_cast<double>(kBytes) * state.iterations() / ours / 1e9;
  state.counters["memcpy_GBps"] = static_cast<double>(kBytes) * state.iterations() / copy / 1e9;
  state.counters["throughput_ratio_to_memcpy"] = ours > 0 ? copy / ours : 0;
}
BENCHMARK(BM_FillEventLargeVector)->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace
