// Launch of an RPC client on loopback with the 256-byte header and a first
// call on the bootstrap capability, beside the same connection and call
// without a header, timed in the same iterations.
#include "io/protocol/capnp/common/rpc_client.hpp"

#include "rpcpeer/rpc_peer.hpp"
#include "utils/kj/executors_factory.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

using namespace orvex::kj_asio;
using orvex::testing::HeaderMode;
using orvex::testing::RpcPeer;
using Clock = std::chrono::steady_clock;

double percentile(std::vector<double>& samples, double p) {
  if (samples.empty()) return 0.0;
  const auto index = static_cast<size_t>(p * static_cast<double>(samples.size() - 1));
  std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(index), samples.end());
  return samples[index];
}

void BM_LaunchAndFirstCall(benchmark::State& state) {
  auto loop = makeExecutor(AsyncBehavior::defer);
  auto& network = loop.ioProvider().getNetwork();
  auto& timer = loop.ioProvider().getTimer();
  auto withHeader = loop.execute([&] { return RpcPeer::listen(network, timer, HeaderMode::whole); });
  auto without = loop.execute([&] { return RpcPeer::listen(network, timer, HeaderMode::none); });
  const capnp::ReaderOptions limits{125000000, 64};
  auto connectAndCall = [&](uint16_t port, size_t headerLength) {
    loop.execute([&] {
      return RpcClient::launch(network, "127.0.0.1", port, limits, headerLength)
          .then([](std::unique_ptr<RpcClient>&& client) {
            auto request = client->bootstrap().castAs<TestEcho>().echoRequest();
            request.setText("first");
            return request.send().ignoreResult().attach(kj::mv(client));
          });
    });
  };
  std::vector<double> ours, bare;
  for (auto _ : state) {
    auto begin = Clock::now();
    connectAndCall(without->port(), 0);
    auto middle = Clock::now();
    connectAndCall(withHeader->port(), RpcPeer::kHeaderLength);
    auto end = Clock::now();
    bare.push_back(std::chrono::duration<double, std::micro>(middle - begin).count());
    ours.push_back(std::chrono::duration<double, std::micro>(end - middle).count());
  }
  const double p50 = percentile(ours, 0.5), bare50 = percentile(bare, 0.5);
  state.counters["p50_us"] = p50;
  state.counters["no_header_p50_us"] = bare50;
  state.counters["ratio_p50"] = bare50 > 0 ? p50 / bare50 : 0;
}
BENCHMARK(BM_LaunchAndFirstCall)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
