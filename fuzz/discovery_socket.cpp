// Datagrams that reach a discovery socket: anyone on the network may send
// them, of any length up to the largest UDP payload. The input is a run of
// datagrams, each after its 16-bit length, with which a socket of this
// process answers the request of a discovery socket bound to 127.0.0.1; the
// discovery socket takes them in through its receive path. The socket
// keeps receiving whatever arrives (empty, stray or overlong datagrams
// included), and what it collects is exactly what the answers to its
// request say when read in one piece: no datagram lost, cut or read past
// its length.

#include "io/discovery/discovery_collection.hpp"
#include "io/discovery/discovery_engine.hpp"
#include "io/discovery/discovery_messages.hpp"
#include "io/discovery/multicast_discovery_interface.hpp"

#include "fuzz_support.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <chrono>
#include <deque>
#include <string>

namespace {

namespace ip = boost::asio::ip;

// The request of the seeds' answers ("fuzz"); both lists are asked for.
const orvex::DiscoveryRequest& request() {
  static const auto* shared = new orvex::DiscoveryRequest(orvex::makeDiscoveryRequest(
      orvex::kDiscoveryListDevices | orvex::kDiscoveryListServers, {}, {}, "fuzz"));
  return *shared;
}

// The data server's side: a socket of this process on 127.0.0.1 that takes
// the request and answers to where it came from.
struct Server {
  Server() {
    fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    OX_FUZZ_CHECK(fd >= 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    OX_FUZZ_CHECK(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0);
    socklen_t length = sizeof address;
    OX_FUZZ_CHECK(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0);
    port = ntohs(address.sin_port);
    const timeval wait{5, 0};
    OX_FUZZ_CHECK(::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) == 0);
  }
  int fd = -1;
  uint16_t port = 0;
};

Server& server() {
  static Server* shared = new Server;
  return *shared;
}

// Takes the request and returns the address it came from.
sockaddr_in takeRequest() {
  std::string text(orvex::kMaxDiscoveryDatagram, '\0');
  sockaddr_in from{};
  socklen_t length = sizeof from;
  const ssize_t n =
      ::recvfrom(server().fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
  OX_FUZZ_CHECK(n > 0);
  text.resize(static_cast<std::size_t>(n));
  OX_FUZZ_CHECK(text == orvex::writeDiscoveryRequest(request()));
  return from;
}

void sendTo(const sockaddr_in& to, const std::string& datagram) {
  const ssize_t sent = ::sendto(server().fd, datagram.data(), datagram.size(), 0,
                                reinterpret_cast<const sockaddr*>(&to), sizeof to);
  OX_FUZZ_CHECK(sent == static_cast<ssize_t>(datagram.size()));
}

bool sameDevices(const std::vector<orvex::DiscoveredDevice>& a,
                 const std::vector<orvex::DiscoveredDevice>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].serial != b[i].serial || a[i].address != b[i].address || a[i].interfaces != b[i].interfaces)
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  orvex::fuzz::FuzzInput input(data, size);
  boost::asio::io_context eventLoop;
  const auto socket = orvex::MulticastDiscoveryInterface::create(eventLoop, ip::address_v4::loopback(), 1,
                                                                 request(), orvex::discoveryGroupAddress());
  socket->open();
  OX_FUZZ_CHECK(socket->isOpen());

  socket->send(server().port);
  const sockaddr_in client = takeRequest();

  std::deque<orvex::ReceivedDatagram> expected;
  while (input.remaining() > 0) {
    const std::string datagram = input.take(std::min<std::size_t>(input.u16(), orvex::kMaxDiscoveryDatagram));
    sendTo(client, datagram);
    // Loopback delivers at once; one receive completes per datagram.
    OX_FUZZ_CHECK(eventLoop.run_one_for(std::chrono::seconds(5)) == 1);
    if (!datagram.empty() && datagram[0] == '{') expected.push_front({"127.0.0.1", datagram});
  }
  socket->close();
  eventLoop.poll();  // the cancelled receive lets go of the socket
  socket->collect();

  const orvex::DiscoveryCollection direct = orvex::collectDiscoveryAnswers(request(), expected);
  OX_FUZZ_CHECK(sameDevices(socket->devices(), direct.devices));
  OX_FUZZ_CHECK(socket->servers().size() == direct.servers.size());
  for (std::size_t i = 0; i < direct.servers.size(); ++i) {
    OX_FUZZ_CHECK(socket->servers()[i].uid == direct.servers[i].uid);
    OX_FUZZ_CHECK(socket->servers()[i].addresses == direct.servers[i].addresses);
    OX_FUZZ_CHECK(sameDevices(socket->servers()[i].devices, direct.servers[i].devices));
  }
  return 0;
}
