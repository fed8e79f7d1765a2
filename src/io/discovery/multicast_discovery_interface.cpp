#include "io/discovery/multicast_discovery_interface.hpp"

#include "logging/logging.hpp"

#include <boost/asio/ip/multicast.hpp>
#include <boost/exception/diagnostic_information.hpp>
#include <boost/system/system_error.hpp>

namespace orvex {
namespace {

using logging::Severity;
namespace ip = boost::asio::ip;

}  // namespace

std::shared_ptr<MulticastDiscoveryInterface> MulticastDiscoveryInterface::create(
    boost::asio::io_context& eventLoop, const ip::address_v4& localAddress, std::uint64_t multicastHops,
    const DiscoveryRequest& request, const ip::address_v4& groupAddress) {
  return makeShared<MulticastDiscoveryInterface>(Token{}, eventLoop, localAddress, multicastHops, request,
                                                 groupAddress);
}

MulticastDiscoveryInterface::MulticastDiscoveryInterface(Token, boost::asio::io_context& eventLoop,
                                                         const ip::address_v4& localAddress,
                                                         std::uint64_t multicastHops,
                                                         const DiscoveryRequest& request,
                                                         const ip::address_v4& groupAddress)
    : socket_(eventLoop),
      localEndpoint_(localAddress, 0),
      groupAddress_(localAddress.to_bytes()[0] == 127 ? ip::address_v4::loopback() : groupAddress),
      receiveBuffer_(kMaxDiscoveryDatagram),
      request_(&request),
      multicastHops_(multicastHops) {}

MulticastDiscoveryInterface::~MulticastDiscoveryInterface() = default;

void MulticastDiscoveryInterface::open() {
  try {
    socket_.open(ip::udp::v4());
    if (multicastHops_ > 1) {
      socket_.set_option(ip::multicast::hops(static_cast<int>(multicastHops_)));
    }
    socket_.set_option(ip::udp::socket::reuse_address(true));
    socket_.bind(localEndpoint_);
    startReceive();
  } catch (const boost::system::system_error& e) {
    OX_LOG(Severity::error) << "Failed to bind socket for discovery on interface " << localEndpoint_ << ": "
                            << e.code().message();
    close();
  } catch (const std::exception& e) {
    OX_LOG(Severity::error) << "Failed to bind socket for discovery: " << boost::diagnostic_information(e);
    close();
  }
}

void MulticastDiscoveryInterface::send(std::uint16_t port) {
  received_.clear();
  const std::string text = writeDiscoveryRequest(*request_);
  boost::system::error_code error;
  socket_.send_to(boost::asio::buffer(text), ip::udp::endpoint(groupAddress_, port), 0, error);
  if (error) {
    OX_LOG(Severity::warning) << "Failed to send discovery request: " << error.message();
  }
}

void MulticastDiscoveryInterface::close() {
  boost::system::error_code ignored;
  socket_.close(ignored);
}

void MulticastDiscoveryInterface::collect() {
  collection_ = collectDiscoveryAnswers(*request_, received_);
  received_.clear();
}

void MulticastDiscoveryInterface::startReceive() {
  socket_.async_receive_from(boost::asio::buffer(receiveBuffer_), senderEndpoint_,
                             [self = shared_from_this()](const boost::system::error_code& error,
                                                         std::size_t size) { self->onReceive(error, size); });
}

void MulticastDiscoveryInterface::onReceive(const boost::system::error_code& error, std::size_t size) {
  if (error) {
    return;
  }
  if (size > 0 && receiveBuffer_[0] == '{') {
    received_.push_front({senderEndpoint_.address().to_string(), std::string(receiveBuffer_.data(), size)});
  } else if (size > 0) {
    // Anyone on the network may send to this port: one stray datagram must
    // not silence the socket for the rest of the run.
    OX_LOG(Severity::debug) << "Ignored a discovery datagram from " << senderEndpoint_
                            << " that is no JSON object";
  }
  startReceive();
}

}  // namespace orvex
