#include "io/discovery/discovery_engine.hpp"

#include "discovery/discovery_responder.hpp"
#include "logging/logging.hpp"
#include "support/captured_log.hpp"
#include "support/child_process.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <net/if.h>
#include <net/route.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

// A responder's port is its own: a socket that binds with SO_REUSEADDR, as
// the engine's do, cannot take it too. When it could, the system gave an
// engine's socket the port of a responder now and then, and the request
// meant for that responder reached the engine itself.
TEST(DiscoveryResponder, ItsPortIsTakenByNoOtherSocket) {
  DiscoveryResponder responder(serverNamed("a"));
  boost::asio::io_context io;
  boost::asio::ip::udp::socket other(io);
  other.open(boost::asio::ip::udp::v4());
  other.set_option(boost::asio::ip::udp::socket::reuse_address(true));
  boost::system::error_code error;
  other.bind(boost::asio::ip::udp::endpoint(boost::asio::ip::address_v4::loopback(), responder.port()),
             error);
  EXPECT_EQ(error, boost::asio::error::address_in_use) << error.message();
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
  EXPECT_EQ(requests[0],
            R"({"request":"ox-discovery-request","version":"3","id":")" + id + R"(","servers":[]})");
}

TEST(DiscoveryEngine, StrayDatagramDoesNotEndReception) {
  DiscoveryResponder responder([](const std::string& request) {
    return std::vector<std::string>{"hello", "",
                                    discoveryAnswer(discoveryRequestId(request), {{{"uid", "after-stray"}}})};
  });
  DiscoveryEngine engine(loopbackSettings({responder.port()}));
  engine.discover(kDiscoveryListServers, kRun);
  EXPECT_EQ(uids(engine.servers()), (std::vector<std::string>{"after-stray"}));
}

TEST(DiscoveryEngine, LongAnswersArriveWhole) {
  DiscoveryResponder responder([](const std::string& request) {
    boost::json::array devices;
    for (int i = 0; i < 400; ++i) {
      devices.push_back({{"serial", "DEV" + std::to_string(10000 + i)},
                         {"type", "TRQQA4"},
                         {"options", "AWG\nDIG\nQA"},
                         {"interfaces", {"USB", "1GbE"}}});
    }
    return std::vector<std::string>{
        discoveryAnswer(discoveryRequestId(request), {{{"uid", "big"}, {"devices", std::move(devices)}}})};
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
    boost::json::object answer =
        boost::json::parse(discoveryAnswer(discoveryRequestId(request), {})).as_object();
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
  testing::CapturedLog logs;
  DiscoveryEngine engine(std::move(settings));
  engine.discover(kDiscoveryListServers, kRun);
  EXPECT_EQ(uids(engine.servers()), (std::vector<std::string>{"s"}));
  const boost::system::error_code notHere(EADDRNOTAVAIL, boost::system::system_category());
  EXPECT_TRUE(
      logs.contains("Failed to bind socket for discovery on interface 203.0.113.7:0: " + notHere.message()))
      << ::testing::PrintToString(logs.messages());
  EXPECT_TRUE(logs.contains("Discovery interface 203.0.113.7 not connected"));
  logging::shutdownLogging();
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

// The address that a private network namespace gives its only non-loopback
// sender; nothing outside that namespace ever sees it.
constexpr const char* kIsolatedAddress = "10.255.0.1";

// Turns the calling process into one with a network namespace of its own, in
// which the loopback device carries multicast, an extra address and the
// multicast route. Datagrams sent to the discovery group there cannot leave
// the machine. False when the process may not make a namespace.
bool enterIsolatedMulticastNetwork() {
  if (::unshare(CLONE_NEWNET) != 0) return false;
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  auto setAddress = [](sockaddr& field, const char* text) {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    ::inet_pton(AF_INET, text, &in.sin_addr);
    std::memcpy(&field, &in, sizeof in);
  };
  ifreq lo{};
  std::strncpy(lo.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ::ioctl(fd, SIOCGIFFLAGS, &lo) == 0;
  lo.ifr_flags = static_cast<short>(lo.ifr_flags | IFF_UP | IFF_RUNNING | IFF_MULTICAST);
  ok = ok && ::ioctl(fd, SIOCSIFFLAGS, &lo) == 0;
  ifreq alias{};
  std::strncpy(alias.ifr_name, "lo:1", IFNAMSIZ - 1);
  setAddress(alias.ifr_addr, kIsolatedAddress);
  ok = ok && ::ioctl(fd, SIOCSIFADDR, &alias) == 0;
  rtentry route{};
  setAddress(route.rt_dst, "224.0.0.0");
  setAddress(route.rt_genmask, "240.0.0.0");
  route.rt_flags = RTF_UP;
  char device[] = "lo";
  route.rt_dev = device;
  ok = ok && ::ioctl(fd, SIOCADDRT, &route) == 0;
  ::close(fd);
  return ok;
}

TEST(DiscoveryEngine, RequestFromANonLoopbackAddressGoesToTheGroup) {
  constexpr int kNoNamespace = 77;
  const auto result = testing::runInChild([] {
    if (!enterIsolatedMulticastNetwork()) return kNoNamespace;
    const auto address = boost::asio::ip::make_address_v4(kIsolatedAddress);
    // Answers would go back to the sender's own address: this peer only listens.
    DiscoveryResponder group([](const std::string&) { return std::vector<std::string>{}; },
                             boost::asio::ip::address_v4::any(),
                             testing::MulticastJoin{discoveryGroupAddress(), address});
    DiscoveryEngineSettings settings;
    settings.ports = {group.port()};
    settings.localAddressSource = [](std::uint32_t) {
      return std::vector<LocalAddress>{{kLocalAddressOther, kIsolatedAddress}};
    };
    DiscoveryEngine engine(std::move(settings));
    engine.discover(kDiscoveryListServers, 300ms);
    if (!group.waitForRequests(1, 2s)) return 1;
    if (group.requests()[0].find(R"("request":"ox-discovery-request")") == std::string::npos) return 2;
    return engine.servers().empty() ? 0 : 3;
  });
  if (result.exitCode == kNoNamespace) {
    GTEST_SKIP() << "cannot make a private network namespace here";
  }
  EXPECT_EQ(result.exitCode, 0) << result.output;
}

}  // namespace
}  // namespace orvex
