#include "io/discovery/local_addresses.hpp"

#include <boost/asio/ip/address_v4.hpp>

#include <algorithm>
#include <memory>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace orvex {

std::vector<LocalAddress> localAddresses(std::uint32_t kindMask) {
  std::vector<LocalAddress> result;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) {
    return result;
  }
  const std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> owner(list, &::freeifaddrs);
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) {
      continue;
    }
    const std::uint32_t kind =
        (entry->ifa_flags & IFF_LOOPBACK) != 0 ? kLocalAddressLoopback : kLocalAddressOther;
    if ((kind & kindMask) == 0) {
      continue;
    }
    const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    const boost::asio::ip::address_v4 address(ntohl(in->sin_addr.s_addr));
    std::string text = address.to_string();
    if (!text.empty()) {
      result.push_back({kind, std::move(text)});
    }
  }
  std::sort(result.begin(), result.end());
  result.erase(std::unique(result.begin(), result.end()), result.end());
  return result;
}

}  // namespace orvex
