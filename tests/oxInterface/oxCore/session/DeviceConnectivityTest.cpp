#include "oxInterface/oxCore/session/DeviceConnectivity.hpp"

#include "discovery/discovery_responder.hpp"
#include "support/thrown.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvex {
namespace {

using testing::DiscoveryResponder;
using testing::discoveryAnswer;
using testing::discoveryRequestId;
using Names = std::vector<std::string>;

// Discovery that reaches nothing: the machine seems to have no address, so
// a run returns at once with no servers. Counts the runs.
DiscoveryEngineSettings offline(std::shared_ptr<std::atomic<int>> runs) {
  DiscoveryEngineSettings settings;
  settings.localAddressSource = [runs](std::uint32_t) {
    ++*runs;
    return std::vector<LocalAddress>{};
  };
  return settings;
}

// Discovery from 127.0.0.1 to one responder only.
DiscoveryEngineSettings towards(const DiscoveryResponder& responder) {
  DiscoveryEngineSettings settings;
  settings.ports = {responder.port()};
  settings.groupAddress = boost::asio::ip::address_v4::loopback();
  settings.localAddressSource = [](std::uint32_t) {
    return std::vector<LocalAddress>{{kLocalAddressLoopback, "127.0.0.1"}};
  };
  return settings;
}

// Answers with one datagram per server, each with its own "origin" (the
// address the server is recorded under) unless it is empty.
testing::DiscoveryAnswerer servers(std::vector<std::pair<std::string, boost::json::object>> list) {
  return [list](const std::string& request) {
    std::vector<std::string> answers;
    for (const auto& [origin, server] : list) {
      boost::json::object extra;
      if (!origin.empty()) extra["origin"] = origin;
      answers.push_back(discoveryAnswer(discoveryRequestId(request), {server}, extra));
    }
    return answers;
  };
}

TEST(DeviceConnectivity, FindWithoutAnswerUsesTheAddress) {
  struct Case {
    const char* address;
    const char* id;
    const char* serverAddress;
    std::int64_t port;
    std::int64_t apiLevel;
    const char* interfaces;
    int runs;
  };
  const Case cases[] = {
      {"dev1234", "DEV1234", "127.0.0.1", 8005, 1, "USB", 1},
      {"dev0042", "DEV42", "127.0.0.1", 8005, 1, "USB", 1},
      {"dev1234:8010", "DEV1234", "127.0.0.1", 8010, 1, "USB", 1},
      {"dev3001", "DEV3001", "np-dev3001", 8004, 6, "PCIe", 1},
      {"dev15000", "DEV15000", "127.0.0.1", 8004, 6, "", 1},
      {"dev16001", "DEV16001", "127.0.0.1", 8004, 6, "1GbE", 1},
      {"dev12001", "DEV12001", "127.0.0.1", 8004, 6, "USB\n1GbE", 1},
      {"localhost:8010", "LOCALHOST", "localhost", 8010, 6, "", 0},
      {"vrx-dev2001.lab", "DEV2001", "vrx-dev2001.lab", 8004, 6, "USB\n1GbE", 0},
      {"kt2-dev5000.x", "DEV5000", "kt2-dev5000.x", 8005, 1, "USB", 0},
      {"10.0.0.5:8004", "10.0.0.5", "10.0.0.5", 8004, 6, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    auto runs = std::make_shared<std::atomic<int>>(0);
    CoreDefaultDeviceConnectivity connectivity(offline(runs));
    EXPECT_EQ(connectivity.find(c.address), c.id);
    EXPECT_EQ(*runs, c.runs);
    EXPECT_EQ(connectivity.getPropString(c.id, "serveraddress"), c.serverAddress);
    EXPECT_EQ(connectivity.getPropInteger(c.id, "serverport"), c.port);
    EXPECT_EQ(connectivity.getPropInteger(c.id, "apilevel"), c.apiLevel);
    EXPECT_EQ(connectivity.getPropString(c.id, "interfaces"), c.interfaces);
    EXPECT_EQ(connectivity.getPropInteger(c.id, "discoverable"), 0);
    EXPECT_EQ(connectivity.getPropString(c.id, "deviceid"), c.id);
  }
}

TEST(DeviceConnectivity, JsonOfANameResolvedRecord) {
  auto runs = std::make_shared<std::atomic<int>>(0);
  CoreDefaultDeviceConnectivity connectivity(offline(runs));
  connectivity.find("dev1234");
  EXPECT_EQ(connectivity.getJson("dev1234"),
            "{\n"
            "    \"timestamp\": \"0\",\n"
            "    \"deviceid\": \"DEV1234\",\n"
            "    \"devicetype\": \"\",\n"
            "    \"serveraddress\": \"127.0.0.1\",\n"
            "    \"serverport\": \"8005\",\n"
            "    \"apilevel\": \"1\",\n"
            "    \"serverversion\": \"\",\n"
            "    \"minclientrev\": \"0\",\n"
            "    \"discoverable\": \"false\",\n"
            "    \"interfaces\": [\n"
            "        \"USB\"\n"
            "    ],\n"
            "    \"connected\": \"\",\n"
            "    \"available\": \"false\",\n"
            "    \"owner\": \"\",\n"
            "    \"status\": \"\",\n"
            "    \"statusflags\": \"0\",\n"
            "    \"options\": \"\",\n"
            "    \"firmwarerev\": \"0\",\n"
            "    \"minserverrev\": \"0\"\n"
            "}\n");
}

TEST(DeviceConnectivity, LookUpsAndTheirFailures) {
  auto runs = std::make_shared<std::atomic<int>>(0);
  CoreDefaultDeviceConnectivity connectivity(offline(runs));
  connectivity.find("dev1234:8010");
  connectivity.find("dev1234");  // replaces the earlier record
  EXPECT_EQ(connectivity.get("Dev1234").serverport, 8005);

  EXPECT_THAT(testing::thrownBy<OXAPIException>([&] { connectivity.get("dev1"); }),
              testing::Threw<OXAPIException>(0x801B, "Device not found."));
  EXPECT_THAT(testing::thrownBy<OXAPIException>([&] { connectivity.getJson("dev1"); }),
              testing::Threw<OXAPIException>(0x801B, "Device not found."));
  EXPECT_THAT(testing::thrownBy<OXAPIException>([&] { connectivity.getPropInteger("dev1", "serverport"); }),
              testing::Threw<OXAPIException>(0x801B, "Device not found."));
  EXPECT_THAT(testing::thrownBy<OXAPIException>([&] { connectivity.getPropString("dev1", "deviceid"); }),
              testing::Threw<OXAPIException>(0x801B, "Device not found."));
  EXPECT_THAT(
      testing::thrownBy<OXAPIException>([&] { connectivity.getPropInteger("dev1234", "ServerPort"); }),
      testing::Threw<OXAPIException>(0x800E, "Property 'ServerPort' of type Integer not found."));
  EXPECT_THAT(testing::thrownBy<OXAPIException>([&] { connectivity.getPropInteger("dev1234", "deviceid"); }),
              testing::Threw<OXAPIException>(0x800E, "Property 'deviceid' of type Integer not found."));
  EXPECT_THAT(testing::thrownBy<OXAPIException>([&] { connectivity.getPropString("dev1234", "serverport"); }),
              testing::Threw<OXAPIException>(0x800E, "Property 'serverport' of type String not found."));
  EXPECT_THAT(testing::thrownBy<OXAPIException>([&] { connectivity.find("a:b"); }),
              testing::Threw<OXAPIException>(0x801B, "No valid device serial string."));

  for (const char* name :
       {"timestamp", "statusflags", "minclientrev", "firmwarerev", "minserverrev", "available"}) {
    EXPECT_EQ(connectivity.getPropInteger("dev1234", name), 0) << name;
  }
  for (const char* name : {"devicetype", "connected", "owner", "status", "options", "serverversion"}) {
    EXPECT_EQ(connectivity.getPropString("dev1234", name), "") << name;
  }
}

TEST(DeviceConnectivity, FailingDiscoveryFallsBackToTheAddress) {
  DiscoveryEngineSettings settings;
  settings.localAddressSource = [](std::uint32_t) -> std::vector<LocalAddress> {
    throw std::runtime_error("no interface list");
  };
  CoreDefaultDeviceConnectivity connectivity(std::move(settings));
  EXPECT_EQ(connectivity.find("dev3001"), "DEV3001");
  EXPECT_EQ(connectivity.get("DEV3001").serveraddress, "np-dev3001");
  EXPECT_THROW(connectivity.findAll(), std::runtime_error);
}

TEST(DeviceConnectivity, FindAllWithoutAnswersIsEmpty) {
  auto runs = std::make_shared<std::atomic<int>>(0);
  CoreDefaultDeviceConnectivity connectivity(offline(runs));
  EXPECT_TRUE(connectivity.findAll().empty());
  EXPECT_EQ(*runs, 1);
}

TEST(DeviceConnectivity, FindTakesTheServerTheDeviceIsConnectedTo) {
  const boost::json::object device{{"serial", "DEV1234"},
                                   {"type", "KT2LI"},
                                   {"connected", "USB"},
                                   {"interfaces", {"USB"}},
                                   {"connectedServerUid", "srv-b"},
                                   {"available", "1"},
                                   {"owner", "alice"},
                                   {"status", "in use"},
                                   {"statusFlags", 4},
                                   {"options", "\nAWG\n\r\nPID\n"},
                                   {"firmwareRev", "65000"}};
  DiscoveryResponder responder(servers({
      {"10.0.0.1", {{"uid", "srv-a"}, {"type", "dataserver"}, {"devices", {device}}}},
      {"10.0.0.9", {{"uid", "broker"}, {"type", "broker"}, {"devices", {device}}}},
      {"10.0.0.2",
       {{"uid", "srv-b"}, {"type", "DataServer"}, {"serverVersion", "23.2"}, {"minClientRev", 41000}}},
  }));
  CoreDefaultDeviceConnectivity connectivity(towards(responder));
  EXPECT_EQ(connectivity.find("dev1234:8010"), "DEV1234");
  const DiscoveryProps p = connectivity.get("DEV1234");
  EXPECT_EQ(p.serveraddress, "10.0.0.2");
  EXPECT_EQ(p.serverport, 8005);  // a discovered device gets its family's port
  EXPECT_EQ(p.apilevel, 1);
  EXPECT_TRUE(p.discoverable);
  EXPECT_EQ(p.devicetype, "KT2LI");
  EXPECT_EQ(p.serverversion, "23.2");
  EXPECT_EQ(p.minclientrev, 41000u);
  EXPECT_EQ(p.connected, "USB");
  EXPECT_EQ(p.interfaces, Names{"USB"});
  EXPECT_TRUE(p.available);
  EXPECT_EQ(p.owner, "alice");
  EXPECT_EQ(p.status, "in use");
  EXPECT_EQ(p.statusflags, 4u);
  EXPECT_EQ(p.options, (Names{"AWG", "PID"}));
  EXPECT_EQ(p.firmwarerev, 65000u);
  EXPECT_EQ(connectivity.getPropInteger("dev1234", "minserverrev"), 4294967295);
  EXPECT_EQ(connectivity.getPropString("dev1234", "options"), "AWG\nPID");

  // A request for one device still asks for all servers.
  ASSERT_EQ(responder.requests().size(), 1u);
  EXPECT_NE(responder.requests()[0].find(R"("servers":[])"), std::string::npos);
  EXPECT_EQ(responder.requests()[0].find("devices"), std::string::npos);
}

TEST(DeviceConnectivity, FindRanksTheCandidates) {
  auto dev = [](const char* serial, const char* connected, boost::json::array interfaces) {
    return boost::json::object{{"serial", serial},
                               {"type", "VRXLI"},
                               {"connected", connected},
                               {"interfaces", std::move(interfaces)}};
  };
  DiscoveryResponder responder(servers({
      {"10.0.0.1",
       {{"uid", "a"},
        {"type", "dataserver"},
        {"devices", {dev("dev2001", "", {"USB"}), dev("dev2002", "USB", {"USB", "1GbE"})}}}},
      {"",  // recorded under the sender, 127.0.0.1
       {{"uid", "b"},
        {"type", "dataserver"},
        {"devices", {dev("dev2001", "", {"1GbE"}), dev("dev2002", "PCIe", {"PCIe", "USB"})}}}},
      {"10.0.0.3", {{"uid", "c"}, {"type", "dataserver"}, {"devices", {dev("dev2002", "1GbE", {"1GbE"})}}}},
  }));
  CoreDefaultDeviceConnectivity connectivity(towards(responder));
  // Not connected anywhere: the local server first.
  connectivity.find("dev2001");
  EXPECT_EQ(connectivity.get("DEV2001").serveraddress, "127.0.0.1");
  EXPECT_EQ(connectivity.get("DEV2001").interfaces, Names{"1GbE"});
  // Connected: the best interface first, PCIe before USB before 1GbE.
  connectivity.find("dev2002");
  EXPECT_EQ(connectivity.get("DEV2002").serveraddress, "127.0.0.1");
  EXPECT_EQ(connectivity.get("DEV2002").connected, "PCIe");
  EXPECT_EQ(connectivity.get("DEV2002").interfaces, (Names{"USB", "PCIe"}));
}

TEST(DeviceConnectivity, FindAllRecordsWhatItListsInNaturalOrder) {
  auto dev = [](const char* serial, const char* type) {
    return boost::json::object{{"serial", serial}, {"type", type}};
  };
  boost::json::object connected = dev("DEV9", "KT2LI");
  connected["connectedServerUid"] = "srv-2";
  boost::json::object np1 = dev("DEV3001", "NPIA");
  np1["interfaces"] = boost::json::array{"USB"};
  boost::json::object np2 = dev("DEV3001", "NPIA");
  np2["interfaces"] = boost::json::array{"1GbE", "PCIe"};
  DiscoveryResponder responder(servers({
      {"10.0.0.1",
       {{"uid", "srv-1"},
        {"type", "dataserver"},
        {"devices",
         {dev("DEV10", "VRXLI"), connected, dev("DEV100", "VRXLI"), dev("dev1234", "KT2LI"), np1,
          dev("DEV0042", "KT2LI")}}}},
      {"10.0.0.2", {{"uid", "srv-2"}, {"type", "dataserver"}, {"devices", {np2}}}},
      {"10.0.0.3", {{"uid", "brk"}, {"type", "broker"}, {"devices", {dev("DEV5", "KT2LI")}}}},
  }));
  CoreDefaultDeviceConnectivity connectivity(towards(responder));
  const Names ids = connectivity.findAll();
  EXPECT_EQ(ids, (Names{"DEV9", "DEV10", "DEV0042", "DEV100", "DEV3001", "dev1234"}));

  // Listed in lower case, recorded where every look-up finds it.
  EXPECT_EQ(connectivity.getPropString("dev1234", "deviceid"), "DEV1234");
  EXPECT_EQ(connectivity.getPropString("DEV1234", "devicetype"), "KT2LI");
  EXPECT_EQ(connectivity.getPropInteger("dev1234", "serverport"), 8005);
  // Every id that the listing hands out finds its record.
  for (const std::string& id : ids) {
    EXPECT_NO_THROW(connectivity.get(id)) << id;
  }
  EXPECT_EQ(connectivity.get("DEV0042").deviceid, "DEV42");
  // Reached through the server it is connected to.
  EXPECT_EQ(connectivity.get("DEV9").serveraddress, "10.0.0.2");
  // Reported by two servers: every interface it has, best first.
  EXPECT_EQ(connectivity.get("DEV3001").interfaces, (Names{"PCIe", "USB", "1GbE"}));
  EXPECT_THROW(connectivity.get("DEV5"), OXAPIException);
}

}  // namespace
}  // namespace orvex
