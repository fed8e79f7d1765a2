#include "io/discovery/discovery_collection.hpp"

#include "logging/logging.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <boost/json.hpp>

#include <exception>
#include <iterator>

namespace orvex {
namespace {

using logging::Severity;

boost::json::object parseAnswerText(const std::string& raw) {
  const std::string text = escapeNewlinesInQuotes(raw);
  boost::json::parse_options options;
  options.max_depth = 32;
  boost::json::error_code ec;
  boost::json::value value = boost::json::parse(text, ec, {}, options);
  if (ec) {
    OX_THROW(OXException(ec.message()));
  }
  if (!value.is_object()) {
    OX_THROW(OXException("not an object"));
  }
  return std::move(value.get_object());
}

void collectOne(const DiscoveryRequest& request, const ReceivedDatagram& datagram,
                DiscoveryCollection& into) {
  const boost::json::object object = parseAnswerText(datagram.text);
  const DiscoveryHeader header = readDiscoveryHeader(object);
  if (header.type != DiscoveryMessageType::answer) {
    return;
  }
  DiscoveryAnswer answer = readDiscoveryAnswer(object);
  if (answer.header.id != request.header.id) {
    return;
  }
  if (answer.header.version < kDiscoveryProtocolVersion) {
    OX_LOG(Severity::debug) << "Discovery answer sent by an outdated server";
  } else if (answer.header.version > kDiscoveryProtocolVersion) {
    OX_LOG(Severity::debug) << "Discovery answer sent by a newer server. Please upgrade client.";
  }
  const std::string& source = header.origin.empty() ? datagram.sender : header.origin;
  if ((request.lists & kDiscoveryListDevices) != 0) {
    for (DiscoveredDevice& device : answer.devices) {
      device.address = source;
      into.devices.push_back(std::move(device));
    }
  }
  if ((request.lists & kDiscoveryListServers) != 0) {
    for (DiscoveredServer& server : answer.servers) {
      server.addresses.assign(1, source);
      into.servers.push_back(std::move(server));
    }
  }
}

template <class T>
void insertBlock(std::vector<T>& into, std::vector<T>&& block, bool front) {
  into.insert(front ? into.begin() : into.end(), std::make_move_iterator(block.begin()),
              std::make_move_iterator(block.end()));
}

}  // namespace

DiscoveryCollection collectDiscoveryAnswers(const DiscoveryRequest& request,
                                            const std::deque<ReceivedDatagram>& received) {
  DiscoveryCollection result;
  for (const ReceivedDatagram& datagram : received) {
    // Collect into a scratch copy so that a datagram failing half-way adds
    // nothing.
    DiscoveryCollection one;
    try {
      collectOne(request, datagram, one);
    } catch (const std::exception& e) {
      OX_LOG(Severity::error) << "Error parsing discovery JSON: " << e.what();
      continue;
    }
    insertBlock(result.devices, std::move(one.devices), false);
    insertBlock(result.servers, std::move(one.servers), false);
  }
  return result;
}

void mergeDiscoveryCollection(DiscoveryCollection& run, DiscoveryCollection socket, bool loopback) {
  insertBlock(run.devices, std::move(socket.devices), loopback);
  insertBlock(run.servers, std::move(socket.servers), loopback);
}

}  // namespace orvex
