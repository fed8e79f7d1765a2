// Discovery answers: datagrams any host on the network may send. Collecting
// never throws (a text that does not parse is skipped), the record readers
// throw only the library's exceptions, and only for a header whose version
// is no number; what they collect keeps its own promises.

#include "io/discovery/discovery_collection.hpp"
#include "io/discovery/discovery_messages.hpp"

#include "fuzz_support.hpp"

#include <boost/json.hpp>

#include <deque>
#include <string>

namespace {

void checkDevice(const orvex::DiscoveredDevice& device) {
  OX_FUZZ_CHECK(device.interfaces.count(0) == 0);
  OX_FUZZ_CHECK(device.minServRev != 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  const std::string escaped = orvex::escapeNewlinesInQuotes(text);
  OX_FUZZ_CHECK(escaped.size() >= text.size());

  // The seeds answer the request "fuzz"; both lists are asked for.
  orvex::DiscoveryRequest request = orvex::makeDiscoveryRequest(
      orvex::kDiscoveryListDevices | orvex::kDiscoveryListServers, {}, {}, "fuzz");
  const std::deque<orvex::ReceivedDatagram> received{{"192.0.2.1", text}};
  const orvex::DiscoveryCollection collection = orvex::collectDiscoveryAnswers(request, received);
  for (const auto& device : collection.devices) {
    checkDevice(device);
    OX_FUZZ_CHECK(!device.address.empty());
  }
  for (const auto& server : collection.servers) {
    OX_FUZZ_CHECK(server.addresses.size() == 1);
    for (const auto& device : server.devices) checkDevice(device);
  }

  boost::json::parse_options options;
  options.max_depth = 32;
  boost::json::error_code ec;
  const boost::json::value value = boost::json::parse(escaped, ec, {}, options);
  if (ec || !value.is_object()) return 0;
  orvex::fuzz::refusedOrDone([&] {
    const orvex::DiscoveryAnswer answer = orvex::readDiscoveryAnswer(value.get_object());
    for (const auto& device : answer.devices) checkDevice(device);
    for (const auto& server : answer.servers) {
      for (const auto& device : server.devices) checkDevice(device);
      (void)orvex::isDataServer(server);
    }
  });
  return 0;
}
