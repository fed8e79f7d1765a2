// The device settings module on four devices of 2000 setting nodes each, on
// the simulated data server:
//   Save   "save" executed until "finished" reads 1;
//   Load   "load" of that file, by serial.
// Counters: "ms", the time of one command, and "ratio", that time divided
// by the time of the same work done by direct calls in the same run
// (fetchDeviceSettings, writeDeviceNodes and ptreeToFile for a save; the
// file read and applyDeviceSettings for a load); "peak_mb", the peak
// resident size of the program after the run.

#include "io/protocol/session/client/client_connection_factory.hpp"
#include "modules/common/module_maker.hpp"
#include "modules/device-settings-save/device_settings_save.hpp"
#include "oxInterface/oxCore/session/ClientSession.hpp"
#include "oxInterface/oxCore/session/LazyDeviceType.hpp"
#include "oxInterface/oxCore/settings/DeviceSettings.hpp"
#include "simserver/sim_server.hpp"
#include "support/temp_dir.hpp"
#include "utils/filesystem/xml_file.hpp"
#include "utils/numeric/version.hpp"

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <boost/property_tree/xml_parser.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace {

using namespace orvex;
using Clock = std::chrono::steady_clock;

// The list in "/device" in Setup repeats these serials by hand. Both must name the same devices,
// or the module and the direct calls do different work and the ratio means nothing.
const char* const kDevices[] = {"dev1001", "dev1002", "dev1003", "dev1004"};
constexpr int kNodesPerDevice = 2000;

simserver::SimServerOptions serverOptions() {
  simserver::SimServerOptions o;
  simserver::SimNodeTree tree;
  tree.setInteger("/ox/about/revision", 230241338);
  for (const char* device : kDevices) {
    const std::string d = std::string("/") + device;
    tree.setString(d + "/features/devtype", "KT2LI");
    tree.setString(d + "/features/options", "");
    tree.setDouble(d + "/system/properties/timebase", 1.0 / 60e6);
    // Three nodes of each device are set above, so 2000 - 3 = 1997 rates (i from 0 to 1996) bring
    // it to kNodesPerDevice. A further fixed node per device has to change the 3.
    for (int i = 0; i < kNodesPerDevice - 3; ++i)
      tree.setDouble(d + "/demods/" + std::to_string(i) + "/rate", i);
  }
  o.tree = tree;
  return o;
}

// Member order matters: the sessions take the server's port and a connection from the factory in
// their initialisers, so both must be declared earlier. Destruction runs in reverse, so the server
// outlives the sessions.
struct Setup {
  simserver::SimServer server{serverOptions()};
  MainClientConnectionFactory factory;
  ClientSession moduleSession{"127.0.0.1", server.port(), factory.makeClientConnection(ServerKind::automatic),
                              OX_API_LEVEL_6};
  // The direct calls have a session of their own, so they don't share a connection with the
  // module.
  ClientSession directSession{"127.0.0.1", server.port(), factory.makeClientConnection(ServerKind::automatic),
                              OX_API_LEVEL_6};
  std::shared_ptr<threading::ExceptionCarrier> carrier = std::make_shared<threading::ExceptionCarrier>(16);
  testing::TempDir dir{"devsettingsbench"};
  std::shared_ptr<DeviceSettingsSave> module;

  Setup() {
    moduleSession.connect();
    directSession.connect();
    module = makeStartedModule<DeviceSettingsSave>(carrier, moduleSession, "", "");
    module->setString("/path", dir.str());
    module->setString("/device", "dev1001,dev1002,dev1003,dev1004");
  }
  // Stops and joins the module before any member is destroyed, while the session and directory it
  // was given still exist.
  ~Setup() {
    module->stop();
    module->join();
  }
  // The clock starts after the command name is set, so that write is not timed. Completion is
  // polled every 200 µs, so a result can be late by about one sleep. The wait has no time limit.
  double command(const std::string& name) {
    module->setString("/command", name);
    const auto start = Clock::now();
    module->execute();
    while (module->getInt("/finished") != 1) std::this_thread::sleep_for(std::chrono::microseconds(200));
    return std::chrono::duration<double>(Clock::now() - start).count();
  }
  double directSave() {
    const auto start = Clock::now();
    CoreNodeTree nodes;
    ptree document;
    for (const char* device : kDevices) {
      fetchDeviceSettings(directSession, nodes, device);
      // add() appends a new child even when the key exists, so the four devices give four
      // "deviceSettings" sections under one root.
      ptree& section = ensureSettingsRoot(document, ownVersion()).add("deviceSettings", "");
      writeDeviceHeader(section, queryDeviceType(directSession, device), device);
      writeDeviceNodes(section, nodes, device);
    }
    // Written under another name than the settings.xml that directLoad reads, so the two saves
    // don't overwrite each other.
    ptreeToFile(document, (dir.path() / "direct.xml").string());
    return std::chrono::duration<double>(Clock::now() - start).count();
  }
  // Needs a settings.xml in the directory with a section for each serial in kDevices, so a "save"
  // command has to come first.
  double directLoad() {
    const auto start = Clock::now();
    ptree document = utils::readXml((dir.path() / "settings.xml").string(),
                                    boost::property_tree::xml_parser::trim_whitespace);
    for (const char* device : kDevices) {
      applyDeviceSettings(directSession,
                          *findDeviceSettings(document, "deviceSettings", "deviceSerial", device), device);
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
  }
};

double peakMegabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // Linux gives ru_maxrss in kilobytes: 51200 becomes 50. It is a high-water mark of the whole
  // process and never falls, so a later benchmark also shows an earlier one's peak.
  return double(usage.ru_maxrss) / 1024.0;
}

void Save(benchmark::State& state) {
  Setup setup;
  double seconds = 0.0, direct = 0.0;
  for (auto _ : state) {
    seconds += setup.command("save");
    // Runs inside the timed loop, so the library's own time column covers both saves; the counters
    // separate them.
    direct += setup.directSave();
  }
  state.counters["ms"] = seconds / double(state.iterations()) * 1e3;
  // Both sums cover the same iterations, so the count cancels: 2.0 s over 1.6 s gives 1.25.
  state.counters["ratio"] = seconds / direct;
  state.counters["peak_mb"] = peakMegabytes();
}
BENCHMARK(Save)->Unit(benchmark::kMillisecond)->Iterations(5);

void Load(benchmark::State& state) {
  Setup setup;
  // Writes the file that both loads read; its time is dropped.
  setup.command("save");
  double seconds = 0.0, direct = 0.0;
  for (auto _ : state) {
    seconds += setup.command("load");
    direct += setup.directLoad();
  }
  state.counters["ms"] = seconds / double(state.iterations()) * 1e3;
  state.counters["ratio"] = seconds / direct;
  state.counters["peak_mb"] = peakMegabytes();
}
BENCHMARK(Load)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
