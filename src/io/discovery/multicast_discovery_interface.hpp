#pragma once
// One UDP socket of a discovery run: bound to one local address, it sends
// the run's request to one port and keeps every answer that comes back.

#include "io/discovery/discovery_collection.hpp"
#include "io/discovery/discovery_messages.hpp"
#include "utils/mem/shared_maker.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/udp.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace orvex {

// The largest payload of a UDP datagram over IPv4: answers listing many
// devices are long, and a cut answer would be lost as unparsable.
inline constexpr std::size_t kMaxDiscoveryDatagram = 65507;

// Held by shared pointers only: the run keeps one and the pending receive
// keeps another, so the object outlives its socket's last completion.
class MulticastDiscoveryInterface : public std::enable_shared_from_this<MulticastDiscoveryInterface>,
                                    public SharedMaker<MulticastDiscoveryInterface> {
  struct Token {};

 public:
  // `request` is not copied and must outlive the object. Requests go to
  // 127.0.0.1 from a loopback address (127.x.x.x), else to `groupAddress`.
  static std::shared_ptr<MulticastDiscoveryInterface> create(boost::asio::io_context& eventLoop,
                                                             const boost::asio::ip::address_v4& localAddress,
                                                             std::uint64_t multicastHops,
                                                             const DiscoveryRequest& request,
                                                             const boost::asio::ip::address_v4& groupAddress);

  MulticastDiscoveryInterface(Token, boost::asio::io_context& eventLoop,
                              const boost::asio::ip::address_v4& localAddress, std::uint64_t multicastHops,
                              const DiscoveryRequest& request,
                              const boost::asio::ip::address_v4& groupAddress);
  virtual ~MulticastDiscoveryInterface();
  MulticastDiscoveryInterface(const MulticastDiscoveryInterface&) = delete;
  MulticastDiscoveryInterface& operator=(const MulticastDiscoveryInterface&) = delete;

  // Opens and binds the socket to the local address on a port the system
  // chooses, and starts receiving. Failures are logged and leave it closed.
  void open();
  bool isOpen() const { return socket_.is_open(); }
  // Sends the request to (target address, port); a failure is logged and
  // the socket keeps listening.
  void send(std::uint16_t port);
  // Ends the pending receive (its handler then lets go of the object).
  void close();

  // Turns the received datagrams into the object's result lists and drops
  // the datagrams.
  void collect();
  const std::vector<DiscoveredDevice>& devices() const { return collection_.devices; }
  const std::vector<DiscoveredServer>& servers() const { return collection_.servers; }
  DiscoveryCollection takeCollection() { return std::move(collection_); }

  bool isLoopback() const { return localEndpoint_.address().to_v4().to_bytes()[0] == 127; }
  const boost::asio::ip::udp::endpoint& localEndpoint() const { return localEndpoint_; }
  const boost::asio::ip::address_v4& targetAddress() const { return groupAddress_; }

 private:
  void startReceive();
  void onReceive(const boost::system::error_code& error, std::size_t size);

  boost::asio::ip::udp::socket socket_;
  boost::asio::ip::udp::endpoint localEndpoint_;
  boost::asio::ip::udp::endpoint senderEndpoint_;
  boost::asio::ip::address_v4 groupAddress_;
  std::vector<char> receiveBuffer_;
  // The newest first.
  std::deque<ReceivedDatagram> received_;
  const DiscoveryRequest* request_;
  DiscoveryCollection collection_;
  std::uint64_t multicastHops_;
};

}  // namespace orvex
