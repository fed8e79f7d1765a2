// The module functions against the simulated data server on loopback:
// oxAPIModGetChunk of 10^5 double samples into a reused event, beside a
// memcpy of the same bytes (speed_vs_memcpy, and new_blocks: how often the
// event had to be replaced after the first call); and oxAPIModCreate of a
// small module, its own session's connect included, beside a bare
// oxAPIConnect to the same server (ratio_to_connect).

#include "oxAPI.h"

#include "api/c/connection_proxy.hpp"
#include "api/common/api_session.hpp"
#include "api/common/module_registry.hpp"
#include "io/protocol/session/client/client_connection_factory.hpp"
#include "modules/common/basic_core_module.hpp"
#include "modules/common/module_maker.hpp"
#include "oxInterface/oxCore/nodedata/OxData.hpp"
#include "oxInterface/oxCore/session/ClientSession.hpp"
#include "simserver/sim_server.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace orvex {
namespace {

using Clock = std::chrono::steady_clock;
// Sizes both the module's result and the memcpy beside it: 100000 doubles of 8 bytes are 800000
// bytes per chunk.
constexpr std::size_t kSamples = 100000;

// A module whose results are one node of untimed doubles.
class ResultModule : public BasicCoreModule, public SharedMaker<ResultModule> {
 public:
  // The result, the values 0 to 99999, is built once here, so no timed call pays for producing it.
  ResultModule(ClientSession& session, std::shared_ptr<threading::ExceptionHandler> handler)
      : BasicCoreModule("benchModule", std::move(handler), session, "/tmp/benchmodule", "") {
    typename oxData<CoreDouble>::Chunk chunk;
    for (std::size_t i = 0; i < kSamples; ++i) chunk.data.emplace_back(double(i));
    result_ = std::make_shared<oxData<CoreDouble>>(false, chunk);
  }

 protected:
  double doProgress() override { return 0; }
  // Shares the finished node with the tree and copies no samples. The path must stay the one that
  // BM_ModGetChunkOfDoubles searches for.
  void readSpecifics(CoreNodeTree& tree) override { tree.getOrInsert("/result") = result_; }
  void run() override {
    processCommands();
    // The pause keeps the module's thread from taking processor time from the timed calls; a
    // command that arrives during it has to wait for its end.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

 private:
  std::shared_ptr<OxNode> result_;
};

std::unique_ptr<simserver::SimServer> startServer() {
  simserver::SimServerOptions options;
  options.tree = simserver::SimNodeTree::demo("dev8047");
  return std::make_unique<simserver::SimServer>(options);
}

// The services with which an ApiSession connects and creates modules here.
ApiSessionServices moduleServices() {
  auto factory = std::make_shared<MainClientConnectionFactory>();
  ApiSessionServices s;
  // The lambda shares ownership of the factory, since it is called long after this function has
  // returned.
  s.makeConnection = [factory] { return factory->makeClientConnection(ServerKind::automatic); };
  s.makeModuleRegistry = [](ModuleRegistrySettings settings) -> std::unique_ptr<SessionModules> {
    return std::make_unique<ModuleRegistry>(std::move(settings));
  };
  // The unnamed arguments are ignored, so a ResultModule starts whatever kind of module the caller
  // asked for.
  s.makeModule = [](int32_t, const std::shared_ptr<threading::ExceptionCarrier>& carrier,
                    ClientSession& session, const std::string&,
                    const std::string&) { return makeStartedModule<ResultModule>(session, carrier); };
  return s;
}

// Owns a handle whose session can create the module above. Callers must check `ok` before using
// it; the handle is destroyed in either case.
struct ModuleHandle {
  explicit ModuleHandle(uint16_t port) {
    oxAPIInit(&handle);
    // Has to stand between the two calls around it: oxAPIInit makes the proxy that holds the
    // session, and a session put in after the connect would replace the connected one.
    findConnectionProxy(handle)->session = std::make_unique<ApiSession>(moduleServices());
    ok = oxAPIConnectEx(handle, "127.0.0.1", port, OX_API_LEVEL_6, nullptr) == OX_SUCCESS;
  }
  ~ModuleHandle() { oxAPIDestroy(handle); }
  OXConnectionHandle handle = nullptr;
  bool ok = false;
};

void BM_ModGetChunkOfDoubles(benchmark::State& state) {
  auto server = startServer();
  ModuleHandle h(server->port());
  uint64_t module = 0;
  if (!h.ok || oxAPIModCreate(h.handle, &module, "sweep") != OX_SUCCESS)
    return state.SkipWithError("create failed");
  char path[256];
  uint32_t type = 0;
  uint64_t chunks = 0;
  // Read, next node and chunk build on each other: the read collects the module's nodes, the loop
  // steps through them until it stands on the result, and oxAPIModGetChunk then takes chunk 0 of
  // that node. If the nodes run out first, the benchmark ends with an error.
  if (oxAPIModRead(h.handle, module, "") != OX_SUCCESS) return state.SkipWithError("read failed");
  do {
    if (oxAPIModNextNode(h.handle, module, path, sizeof path, &type, &chunks) != OX_SUCCESS) {
      return state.SkipWithError("no result node");
    }
  } while (std::strcmp(path, "/result") != 0);
  OXModuleEvent* event = nullptr;
  // The first call starts from a null event and is left untimed, so the loop measures calls that
  // already have a block to reuse.
  if (oxAPIModGetChunk(h.handle, module, 0, &event) != OX_SUCCESS) return state.SkipWithError("chunk failed");
  // Kept only as an address to compare with, never read through. If new_blocks stays 0, each timed
  // call handed back this same block.
  OXModuleEvent* const first = event;
  const std::vector<double> source(kSamples, 1.0);
  // Filled with zeros on construction, so its memory has been touched and the first timed copy
  // does not pay for mapping it.
  std::vector<double> target(kSamples);
  double chunkSeconds = 0;
  double copySeconds = 0;
  int64_t newBlocks = 0;
  for (auto _ : state) {
    // The benchmark's own clock covers the chunk call and the copy together, so each is also timed
    // separately for the ratio.
    const auto t0 = Clock::now();
    oxAPIModGetChunk(h.handle, module, 0, &event);
    const auto t1 = Clock::now();
    std::memcpy(target.data(), source.data(), kSamples * sizeof(double));
    benchmark::ClobberMemory();
    const auto t2 = Clock::now();
    if (event != first) ++newBlocks;
    benchmark::DoNotOptimize(event->count);
    chunkSeconds += std::chrono::duration<double>(t1 - t0).count();
    copySeconds += std::chrono::duration<double>(t2 - t1).count();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSamples * sizeof(double)));
  // Above 1 the chunk call is faster than the copy, below 1 slower: 40 us of copying against 50 us
  // for the call gives 0.8.
  state.counters["speed_vs_memcpy"] = copySeconds / chunkSeconds;
  state.counters["new_blocks"] = double(newBlocks);
  // The event belongs to the caller and is given back while the handle and its module still exist.
  oxAPIModEventDeallocate(h.handle, module, event);
}
BENCHMARK(BM_ModGetChunkOfDoubles)->Unit(benchmark::kMicrosecond);

void BM_ModCreateBesideConnect(benchmark::State& state) {
  auto server = startServer();
  ModuleHandle h(server->port());
  // A second handle with the session that oxAPIInit gives it, so that connecting it leaves the
  // handle with the modules alone.
  OXConnectionHandle plain = nullptr;
  oxAPIInit(&plain);
  if (!h.ok) return state.SkipWithError("connect failed");
  double createSeconds = 0;
  double connectSeconds = 0;
  for (auto _ : state) {
    uint64_t module = 0;
    const auto t0 = Clock::now();
    const OXResult_enum created = oxAPIModCreate(h.handle, &module, "sweep");
    const auto t1 = Clock::now();
    const OXResult_enum connected =
        oxAPIConnectEx(plain, "127.0.0.1", server->port(), OX_API_LEVEL_6, nullptr);
    const auto t2 = Clock::now();
    if (created != OX_SUCCESS || connected != OX_SUCCESS)
      return state.SkipWithError("create or connect failed");
    createSeconds += std::chrono::duration<double>(t1 - t0).count();
    connectSeconds += std::chrono::duration<double>(t2 - t1).count();
    state.PauseTiming();
    // Clears the module in each iteration, so that running modules do not pile up and slow the
    // later ones. It lies outside t0 to t2, and the pause keeps it out of the reported time as
    // well.
    oxAPIModClear(h.handle, module);
    state.ResumeTiming();
  }
  // Creating a module includes a connect, so the part above 1 is what the module itself adds: 3 ms
  // against 2 ms gives 1.5.
  state.counters["ratio_to_connect"] = createSeconds / connectSeconds;
  oxAPIDestroy(plain);
}
BENCHMARK(BM_ModCreateBesideConnect)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvex
