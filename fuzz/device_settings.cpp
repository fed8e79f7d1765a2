// A settings file loaded onto a device: the document is read, the device's
// element found as a load finds it, and its values written into a device of
// the simulated data server over loopback. Mismatches and single values that
// do not fit are skipped; what ends a load are the refusals the loader
// states: a missing "options" or "nodes" element and a complex value without
// its parts (the property tree's errors), a vector text that does not
// convert (std::invalid_argument, std::out_of_range) and the library's own
// exceptions. Every write reaches the server at a path of the device's own
// listing, and the load ends with a sync. Long and deeply nested documents
// come from the repeated form of fuzz_support.hpp; one nested too deeply is
// refused before it is parsed.

#include "oxInterface/oxCore/settings/DeviceSettings.hpp"

#include "io/protocol/session/client/client_connection_factory.hpp"
#include "oxInterface/oxCore/session/ClientSession.hpp"
#include "oxInterface/oxCore/session/ClientSessionServices.hpp"
#include "simserver/sim_server.hpp"

#include "fuzz_support.hpp"

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

using namespace std::chrono_literals;
using boost::property_tree::ptree;

const char* const kDevice = "dev8291";

// The device of the settings tests: one node of each kind the loader writes,
// and the nodes it switches off first.
orvex::simserver::SimNodeTree deviceTree() {
  orvex::simserver::SimNodeTree tree;
  const std::string d = std::string("/") + kDevice;
  tree.setString(d + "/features/devtype", "KT2LI");
  tree.setString(d + "/features/options", "PLL\nPID\nIA");
  tree.setInteger(d + "/extrefs/0/enable", 1);
  tree.setInteger(d + "/extrefs/0/demodselect", 0);
  tree.setInteger(d + "/sigouts/0/autorange", 1);
  tree.setInteger(d + "/plls/0/enable", 1);
  tree.setInteger(d + "/pids/0/enable", 1);
  tree.setInteger(d + "/imps/0/enable", 1);
  tree.setDouble(d + "/demods/0/rate", 1674.0);
  tree.setDouble(d + "/oscs/0/freq", 1e6);
  tree.setComplex(d + "/qas/0/rotations/0", 1.0, 0.0);
  tree.setVector(d + "/awgs/0/waves/0", 5, {});
  tree.setVector(d + "/awgs/0/bits", 0, {});
  tree.setVector(d + "/awgs/0/name", 6, {});
  tree.setDouble(d + "/zlast", 0.0);
  tree.setDouble(d + "/system/properties/timebase", 1.0 / 60e6);
  return tree;
}

// One server and one connected session for all inputs: starting them per
// input would cost more than the load.
struct Device {
  Device() {
    orvex::simserver::SimServerOptions options;
    options.tree = deviceTree();
    server = std::make_unique<orvex::simserver::SimServer>(std::move(options));
    orvex::ClientSessionServices services = orvex::defaultClientSessionServices();
    session = std::make_unique<orvex::ClientSession>(
        "127.0.0.1", server->port(), factory.makeClientConnection(orvex::ServerKind::automatic), 6, services);
    session->connect();
  }
  orvex::MainClientConnectionFactory factory;
  std::unique_ptr<orvex::simserver::SimServer> server;
  std::unique_ptr<orvex::ClientSession> session;
};

Device& device() {
  static Device* shared = new Device;
  return *shared;
}

// Every write the server saw names a node of the device.
void checkWrites(const std::vector<std::string>& record) {
  const std::string devicePath = std::string(" /") + kDevice + "/";
  for (const std::string& entry : record) {
    if (entry == "sync") continue;
    const std::size_t space = entry.find(' ');
    OX_FUZZ_CHECK(space != std::string::npos);
    OX_FUZZ_CHECK(entry.compare(space, devicePath.size(), devicePath) == 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string text = orvex::fuzz::repeatedText(data, size);
  const std::string scratch =
      orvex::fuzz::writeScratchFile("device_settings", ".xml", text.data(), text.size());
  ptree document;
  // Swapped in, not assigned: the tree has no move, and a copy of a dense
  // document would cost more than reading it.
  if (!orvex::fuzz::refusedOrDone([&] { orvex::readSettingsFile(scratch).swap(document); })) return 0;
  const auto element = orvex::findDeviceSettings(document, "deviceSettings", "deviceSerial", kDevice);
  if (!element) return 0;

  Device& d = device();
  d.server->clearWriteRecord();
  bool ended = false;
  try {
    ended = orvex::fuzz::refusedOrDone([&] { orvex::applyDeviceSettings(*d.session, *element, kDevice); });
  } catch (const boost::property_tree::ptree_error&) {
  } catch (const std::invalid_argument&) {
  } catch (const std::out_of_range&) {
  }
  const std::vector<std::string> record = d.server->writeRecord();
  checkWrites(record);
  if (ended) {
    OX_FUZZ_CHECK(!record.empty() && record.back() == "sync");
  }
  // A refused load may leave the session mid-way; the next input starts
  // from a synchronised one.
  orvex::fuzz::refusedOrDone([&] { d.session->sync(); });
  return 0;
}
