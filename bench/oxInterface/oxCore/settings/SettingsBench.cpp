// Costs of the settings files and the log value texts, each beside a baseline
// measured in the same run:
//   formatLogValue       10^3 values as the command log formats them; a bare
//                        snprintf of "% 14.*f" with precision 9 of the same
//                        values; format_vs_snprintf = format / snprintf time.
//   saveSettings         writeDeviceNodes of 10^4 double nodes and the file
//                        written (temporary file, rename); save_ms per save;
//                        a bare fwrite of the same bytes; save_vs_fwrite.
//   loadSettings         applyDeviceSettings of 10^4 listed paths from the
//                        simulated data server over loopback (load_ms); the
//                        same listing, writes and sync issued on the session
//                        directly (session_ms, the server's and transport's
//                        share); client_share = (load - session) / load.

#include "io/protocol/session/client/client_connection_factory.hpp"
#include "oxInterface/oxCore/nodedata/OxData.hpp"
#include "oxInterface/oxCore/session/ClientSession.hpp"
#include "oxInterface/oxCore/session/LazyDeviceType.hpp"
#include "oxInterface/oxCore/settings/DeviceSettings.hpp"
#include "oxInterface/oxCore/signals/CoreSamples.hpp"
#include "oxInterface/oxCore/signals/ValueFormat.hpp"
#include "simserver/sim_server.hpp"
#include "support/temp_dir.hpp"

#include <benchmark/benchmark.h>

#include <boost/property_tree/xml_parser.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <vector>

namespace orvex {
namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_FormatLogValue(benchmark::State& state) {
  std::vector<double> values;
  for (int i = 0; i < 1000; ++i) values.push_back((i - 500) * 1234.5678 / (1 + i % 7));
  double formatSeconds = 0;
  double printfSeconds = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    for (double v : values) benchmark::DoNotOptimize(formatLogValue(false, std::string(), 9, v));
    formatSeconds += secondsSince(start);
    start = Clock::now();
    for (double v : values) {
      char text[64];
      benchmark::DoNotOptimize(std::snprintf(text, sizeof text, "% 14.*f", 9, v));
      benchmark::ClobberMemory();
    }
    printfSeconds += secondsSince(start);
  }
  state.counters["format_vs_snprintf"] = formatSeconds / printfSeconds;
}
BENCHMARK(BM_FormatLogValue);

CoreNodeTree doubleNodes(const std::string& device, std::size_t count) {
  CoreNodeTree tree;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string path =
        "/" + device + "/group" + std::to_string(i / 100) + "/" + std::to_string(i % 100) + "/value";
    oxDataChunk<CoreDouble> chunk;
    chunk.data.push_back(CoreDouble(1, 0.1 * static_cast<double>(i)));
    auto node = std::make_shared<oxData<CoreDouble>>(false, chunk);
    node->setName(path);
    tree.getOrInsert(path) = node;
  }
  return tree;
}

void BM_SaveSettings(benchmark::State& state) {
  const CoreNodeTree nodes = doubleNodes("dev8291", 10000);
  testing::TempDir dir;
  const std::string file = dir.str() + "/settings.xml";
  const std::string plain = dir.str() + "/plain.xml";
  double saveSeconds = 0;
  double writeSeconds = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    ptree document;
    ptree& settings = ensureSettingsRoot(document, ownVersion());
    ptree& device = settings.add_child("deviceSettings", ptree());
    writeDeviceHeader(device, DeviceType("KT2LI", std::vector<std::string>{"PLL"}), "dev8291");
    writeDeviceNodes(device, nodes, "dev8291");
    ptreeToFile(document, file);
    saveSeconds += secondsSince(start);

    std::ostringstream text;
    boost::property_tree::write_xml(text, document);
    const std::string bytes = text.str();
    start = Clock::now();
    std::FILE* out = std::fopen(plain.c_str(), "w");
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
    writeSeconds += secondsSince(start);
  }
  state.counters["save_ms"] = 1e3 * saveSeconds / static_cast<double>(state.iterations());
  state.counters["fwrite_ms"] = 1e3 * writeSeconds / static_cast<double>(state.iterations());
  state.counters["save_vs_fwrite"] = saveSeconds / writeSeconds;
}
BENCHMARK(BM_SaveSettings)->Unit(benchmark::kMillisecond);

void BM_LoadSettings(benchmark::State& state) {
  simserver::SimServerOptions options;
  simserver::SimNodeTree tree;
  tree.setString("/dev8291/features/devtype", "KT2LI");
  tree.setString("/dev8291/features/options", "");
  ptree element;
  element.put("<xmlattr>.deviceType", "KT2LI");
  element.put("<xmlattr>.deviceSerial", "dev8291");
  element.put("options", "");
  for (int i = 0; i < 10000; ++i) {
    const std::string group = "group" + std::to_string(i / 100);
    tree.setDouble("/dev8291/" + group + "/" + std::to_string(i % 100) + "/value", 0.0);
    element.put(ptree::path_type("nodes." + group + ".ch" + std::to_string(i % 100) + ".value", '.'), "0.5");
  }
  options.tree = tree;
  simserver::SimServer server(options);
  MainClientConnectionFactory factory;
  ClientSession session("127.0.0.1", server.port(), factory.makeClientConnection(ServerKind::automatic), 6);
  session.connect();
  double loadSeconds = 0;
  double sessionSeconds = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    applyDeviceSettings(session, element, "dev8291");
    loadSeconds += secondsSince(start);

    start = Clock::now();
    queryDeviceType(session, "dev8291");
    auto paths = session.listNodes(NodePaths(NodePath("/dev8291")), 15);
    paths.erase(
        std::remove_if(paths.begin(), paths.end(),
                       [](const std::string& p) { return p.find("/features/") != std::string::npos; }),
        paths.end());
    session.sync();
    for (std::size_t i = 0; i + 1 < paths.size(); ++i) session.asyncSetDouble(NodePath(paths[i]), 0.5);
    session.syncSetDouble(NodePath(paths.back()), 0.5);
    session.sync();
    sessionSeconds += secondsSince(start);
    server.clearWriteRecord();
  }
  state.counters["load_ms"] = 1e3 * loadSeconds / static_cast<double>(state.iterations());
  state.counters["session_ms"] = 1e3 * sessionSeconds / static_cast<double>(state.iterations());
  state.counters["client_share"] = (loadSeconds - sessionSeconds) / loadSeconds;
}
BENCHMARK(BM_LoadSettings)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvex
