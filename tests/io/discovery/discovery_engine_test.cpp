#include "io/discovery/discovery_engine.hpp"

#include "discovery/discovery_responder.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace orvex {
namespace {

using testing::DiscoveryResponder;
using testing::discoveryAnswer;
using testing::discoveryRequestId;
using namespace std::chrono_literals;

constexpr auto kRun = 500ms;

// Sends only from 127.0.0.1, and aims every other socket at loopback too, so
// that no test datagram can leave the machine.
DiscoveryEngineSettings loopbackSettings(std::vector<std::uint16_t> ports) {
  DiscoveryEngineSettings settings;
  settings.ports = std::move(ports);
  settings.groupAddress = boost::asio::ip::address_v4::loopback();
  settings.localAddressSource = [](std::uint32_t) {
    return std::vector<LocalAddress>{{kLocalAddressLoopback, "127.0.0.1"}};
  };
  return settings;
}

// Answers every request with one data server named `uid`.
testing::DiscoveryAnswerer serverNamed(const std::string& uid) {
  return [uid](const std::string& request) {
    return std::vector<std::string>{discoveryAnswer(
        discoveryRequestId(request), {{{"uid", uid}, {"type", "dataserver"}, {"port", 8004}}})};
  };
}

std::vector<std::string> uids(const std::vector<DiscoveredServer>& servers) {
  std::vector<std::string> result;
  for (const auto& s : servers) result.push_back(s.uid);
  return result;
}

TEST(DiscoveryEngine, OneRequestPerPortAndAnswersOfAllSockets) {
  DiscoveryResponder a(serverNamed("a"));
  DiscoveryResponder b(serverNamed("b"));
  DiscoveryResponder c(serverNamed("c"));
  DiscoveryEngine engine(loopbackSettings({a.port(), b.port(), c.port()}));
  engine.discover(kDiscoveryListServers, kRun);

  // Loopback sockets' blocks go to the front, so the last opened comes first.
  EXPECT_EQ(uids(engine.servers()), (std::vector<std::string>{"c", "b", "a"}));
  EXPECT_EQ(engine.servers()[0].addresses, (std::vector<std::string>{"127.0.0.1"}));
  EXPECT_EQ(engine.servers()[0].port, 8004);
  EXPECT_TRUE(engine.devices().empty());

  const auto requests = a.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(b.requests(), requests);
  EXPECT_EQ(c.requests(), requests);
  const std::string id = discoveryRequestId(requests[0]);
  EXPECT_EQ(requests[0], R"({"request":"ox-discovery-request","version":"3","id":")" + id +
                             R"(","servers":[]})");
}

TEST(DiscoveryEngine, StrayDatagramDoesNotEndReception) {
  DiscoveryResponder responder([](const std::string& request) {
    return std::vector<std::string>{
        "hello", "", discoveryAnswer(discoveryRequestId(request), {{{"uid", "after-stray"}}})};
  });
  DiscoveryEngine engine(loopbackSettings({responder.port()}));
  engine.discover(kDiscoveryListServers, kRun);
  EXPECT_EQ(uids(engine.servers()), (std::vector<std::string>{"after-stray"}));
}

TEST(DiscoveryEngine, LongAnswersArriveWhole) {
  DiscoveryResponder responder([](const std::string& request) {
    boost::json::array devices;
    for (int i = 0; i < 400; ++i) {
      devices.push_back({{"serial", "DEV" + std::to_string(10000 + i)}, {"type", "TRQQA4"},
                         {"options", "AWG\nDIG\nQA"}, {"interfaces", {"USB", "1GbE"}}});
    }
    return std::vector<std::string>{discoveryAnswer(
        discoveryRequestId(request), {{{"uid", "big"}, {"devices", std::move(devices)}}})};
  });
  DiscoveryEngine engine(loopbackSettings({responder.port()}));
  engine.discover(kDiscoveryListServers, kRun);
  ASSERT_EQ(engine.servers().size(), 1u);
  ASSERT_EQ(engine.servers()[0].devices.size(), 400u);
  EXPECT_EQ(engine.servers()[0].devices.back().serial, "DEV10399");
}

TEST(DiscoveryEngine, EachRunHasItsOwnIdAndNoAddressMeansNoServers) {
  DiscoveryResponder responder(serverNamed("s"));
  auto settings = loopbackSettings({responder.port()});
  auto calls = std::make_shared<std::atomic<int>>(0);
  settings.localAddressSource = [calls](std::uint32_t mask) {
    EXPECT_EQ(mask, 15u);
    return ++*calls <= 2 ? std::vector<LocalAddress>{{kLocalAddressLoopback, "127.0.0.1"}}
                         : std::vector<LocalAddress>{};
  };
  DiscoveryEngine engine(std::move(settings));
  engine.discover(kDiscoveryListServers, kRun);
  engine.discover(kDiscoveryListServers, kRun);
  ASSERT_EQ(uids(engine.servers()), (std::vector<std::string>{"s"}));
  const auto requests = responder.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(discoveryRequestId(requests[0]), discoveryRequestId(requests[1]));

  // Nothing was sent, so nothing can have answered: the last run's servers
  // must not be reported again.
  engine.discover(kDiscoveryListServers, kRun);
  EXPECT_TRUE(engine.servers().empty());
  EXPECT_EQ(responder.requests().size(), 2u);
}

TEST(DiscoveryEngine, DeviceListFilledWhenAskedFor) {
  DiscoveryResponder responder([](const std::string& request) {
    boost::json::object answer = boost::json::parse(discoveryAnswer(discoveryRequestId(request), {}))
                                     .as_object();
    answer["devices"] = {{{"serial", "dev8001"}}};
    return std::vector<std::string>{boost::json::serialize(answer)};
  });
  DiscoveryEngine engine(loopbackSettings({responder.port()}));
  engine.discover(kDiscoveryListDevices, {"dev8001"}, {}, kRun);
  ASSERT_EQ(engine.devices().size(), 1u);
  EXPECT_EQ(engine.devices()[0].address, "127.0.0.1");
  ASSERT_TRUE(responder.waitForRequests(1, 0ms));
  EXPECT_NE(responder.requests()[0].find(R"("devices":["dev8001"])"), std::string::npos);
}

TEST(DiscoveryEngine, SocketThatCannotBindIsDroppedRunGoesOn) {
  DiscoveryResponder responder(serverNamed("s"));
  auto settings = loopbackSettings({responder.port()});
  // 203.0.113.7 belongs to no interface here, so binding to it fails.
  settings.localAddressSource = [](std::uint32_t) {
    return std::vector<LocalAddress>{{kLocalAddressLoopback, "127.0.0.1"},
                                     {kLocalAddressOther, "203.0.113.7"}};
  };
  DiscoveryEngine engine(std::move(settings));
  engine.discover(kDiscoveryListServers, kRun);
  EXPECT_EQ(uids(engine.servers()), (std::vector<std::string>{"s"}));
}

TEST(LocalAddresses, KindsSelectAndOrder) {
  EXPECT_TRUE(localAddresses(0).empty());
  EXPECT_TRUE(localAddresses(2 | 4 | 16).empty());

  const auto loopback = localAddresses(kLocalAddressLoopback);
  ASSERT_FALSE(loopback.empty());
  EXPECT_NE(std::find(loopback.begin(), loopback.end(), LocalAddress{kLocalAddressLoopback, "127.0.0.1"}),
            loopback.end());
  for (const auto& a : loopback) EXPECT_EQ(a.kind, kLocalAddressLoopback) << a.text;

  const auto all = localAddresses(15);
  EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
  EXPECT_EQ(all.front().kind, kLocalAddressLoopback);
}

TEST(DiscoveryEngine, RequestReachesTheMulticastGroup) {
  const auto address = testing::multicastCapableAddress();
  if (!address) {
    GTEST_SKIP() << "no multicast-capable network interface on this machine";
  }
  std::unique_ptr<DiscoveryResponder> group;
  try {
    // Answers would go back to the interface's own address, not loopback:
    // this peer only listens.
    group = std::make_unique<DiscoveryResponder>(
        [](const std::string&) { return std::vector<std::string>{}; },
        boost::asio::ip::address_v4::any(),
        testing::MulticastJoin{discoveryGroupAddress(), *address});
  } catch (const boost::system::system_error& e) {
    GTEST_SKIP() << "cannot join the discovery group on " << address->to_string() << ": "
                 << e.what();
  }
  DiscoveryEngineSettings settings;
  settings.ports = {group->port()};
  settings.localAddressSource = [a = address->to_string()](std::uint32_t) {
    return std::vector<LocalAddress>{{kLocalAddressOther, a}};
  };
  DiscoveryEngine engine(std::move(settings));
  engine.discover(kDiscoveryListServers, 300ms);
  ASSERT_TRUE(group->waitForRequests(1, 2s));
  EXPECT_NE(group->requests()[0].find(R"("request":"ox-discovery-request")"), std::string::npos);
  EXPECT_TRUE(engine.servers().empty());
}

}  // namespace
}  // namespace orvex
